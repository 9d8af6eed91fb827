// Gives the library one externally linked symbol; calling it does nothing.
void sarvel_export_anchor() {}
