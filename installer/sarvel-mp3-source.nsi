; The Windows installer of the Sarvel MP3 Source filter, made by scripts/dist.sh with
; makensis from the files of both packages:
;   makensis -DVERSION=1.0.6.0 -DFILES=DIR -DOUTFILE=setup.exe sarvel-mp3-source.nsi
; DIR holds x86\ and x64\ (each the binaries, bass.def and the import libraries of its
; kind) and the documents, include\ and examples\ common to both.
;
; One folder under Program Files, x86\ and x64\ in it. Each module is registered by the
; regsvr32 of its own kind: a 32-bit COM server can only be loaded into a 32-bit
; process, and its registration must land in the 32-bit view of the registry. The
; installer runs as a 32-bit process, so on 64-bit Windows $SYSDIR is redirected to
; SysWOW64 (the 32-bit regsvr32) until the redirection is turned off for the 64-bit one.
; /S installs or uninstalls without a window; a failure then shows in the exit status.

Unicode true
!include LogicLib.nsh
!include x64.nsh

!define PRODUCT "Sarvel MP3 Source"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\SarvelMP3Source"
!define CLSID "{3EBAFB99-9586-4FE8-B7C4-FBABB1E17A0F}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "Sarvel"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 Sarvel"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Registers (or with /u unregisters) a module; regsvr32's status in $0.
!macro Regsvr32 SWITCHES MODULE
    ExecWait '"$SYSDIR\regsvr32.exe" /s ${SWITCHES} "${MODULE}"' $0
!macroend

Function .onInit
    ${If} ${RunningX64}
        StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
        SetRegView 64
    ${EndIf}
FunctionEnd

Function un.onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
FunctionEnd

; A failed registration stops the installer with exit status 3; what was copied stays
; for the uninstaller, which Add/Remove Programs already lists.
Function RegistrationFailed
    Exch $1
    DetailPrint "regsvr32 failed for $1 (status $0)"
    MessageBox MB_ICONSTOP "Registering $1 failed (regsvr32 status $0)." /SD IDOK
    SetErrorLevel 3
    Quit
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    File "${FILES}\README.txt"
    File "${FILES}\LICENSE.txt"
    File "${FILES}\CHANGELOG.txt"
    File "${FILES}\host-guide.txt"
    File /r "${FILES}\include"
    File /r "${FILES}\examples"
    SetOutPath "$INSTDIR\x86"
    File /r "${FILES}\x86\*.*"
    ${If} ${RunningX64}
        SetOutPath "$INSTDIR\x64"
        File /r "${FILES}\x64\*.*"
    ${EndIf}
    SetOutPath "$INSTDIR"

    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Sarvel"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ; With redirection on, $SYSDIR is the 32-bit system folder on either kind of Windows.
    !insertmacro Regsvr32 "" "$INSTDIR\x86\SarvelRA3Verodu.ax"
    ${If} $0 != 0
        Push "$INSTDIR\x86\SarvelRA3Verodu.ax"
        Call RegistrationFailed
    ${EndIf}
    ${If} ${RunningX64}
        ${DisableX64FSRedirection}
        !insertmacro Regsvr32 "" "$INSTDIR\x64\SarvelRA3Verodu.ax"
        ${EnableX64FSRedirection}
        ${If} $0 != 0
            Push "$INSTDIR\x64\SarvelRA3Verodu.ax"
            Call RegistrationFailed
        ${EndIf}
    ${EndIf}
SectionEnd

Section "Uninstall"
    ; Unregistered before the files go: regsvr32 /u loads the module to ask it.
    ${If} ${FileExists} "$INSTDIR\x64\SarvelRA3Verodu.ax"
    ${AndIf} ${RunningX64}
        ${DisableX64FSRedirection}
        !insertmacro Regsvr32 "/u" "$INSTDIR\x64\SarvelRA3Verodu.ax"
        ${EnableX64FSRedirection}
        DetailPrint "regsvr32 /u x64: $0"
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\x86\SarvelRA3Verodu.ax"
        !insertmacro Regsvr32 "/u" "$INSTDIR\x86\SarvelRA3Verodu.ax"
        DetailPrint "regsvr32 /u x86: $0"
    ${EndIf}

    RMDir /r "$INSTDIR\x86"
    RMDir /r "$INSTDIR\x64"
    RMDir /r "$INSTDIR\include"
    RMDir /r "$INSTDIR\examples"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\CHANGELOG.txt"
    Delete "$INSTDIR\host-guide.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: files a user put there stay.
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
