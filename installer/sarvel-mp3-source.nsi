; The Windows installer of the Sarvel MP3 Source filter, made by scripts/dist.sh with
; makensis:
;   makensis -DVERSION=1.0.6.0 -DFILES=DIR -DOUTFILE=setup.exe sarvel-mp3-source.nsi
; DIR holds x86\ and x64\: the unpacked win32 and win64 packages, whole.
;
; The folder it installs into holds x86\ (and, on 64-bit Windows, x64\), each exactly
; what its zip holds, so that its README, its checksums and its examples' build lines
; are right there too, and uninstall.exe. Each module is registered by the regsvr32
; of its own kind: a 32-bit COM server can only be loaded into a 32-bit process, and
; its registration must land in the 32-bit view of the registry. The installer runs
; as a 32-bit process, so on 64-bit Windows $SYSDIR is redirected to SysWOW64 (the
; 32-bit regsvr32) until the redirection is turned off for the 64-bit one.
;
; The folder of an install is kept in its Add/Remove Programs entry (InstallLocation).
; Setup without /D= installs there again; with or without /D=, an earlier install is
; removed first by its own uninstaller, so that one copy is ever registered and an
; upgrade replaces the old files whole.
;
; Exit statuses, for deployment scripts (/S shows no window):
;   setup:      0 installed; 3 a module did not register (what was copied stays, for
;               the uninstaller); 4 the earlier install's files are in use by a
;               running program: nothing was changed
;   uninstall:  0 removed; 3 regsvr32 /u failed for a module, whose registration the
;               uninstaller then removed itself; 3010 files in use by a running
;               program stay until the next restart, which removes them
; Both: 1 cancelled by the user, 2 aborted (NSIS's own).

Unicode true
!include LogicLib.nsh
!include x64.nsh

!define PRODUCT "Sarvel MP3 Source"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\SarvelMP3Source"
!define CLSID "{3EBAFB99-9586-4FE8-B7C4-FBABB1E17A0F}"
; Where the filter mapper files the filter: the DirectShow filters category.
!define CATEGORY_ENTRY "CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\${CLSID}"
; Held by a running uninstaller for its whole run: setup waits for it.
!define UNINSTALL_MUTEX "SarvelMP3Source.Uninstall"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; No InstallDir: $INSTDIR is empty in .onInit unless /D= gave one, which then wins.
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

Var OldDir   ; the folder of an earlier install, or empty
Var Status   ; the uninstaller's exit status so far

; Registers (or with /u unregisters) a module; regsvr32's status in $0.
!macro Regsvr32 SWITCHES MODULE
    ExecWait '"$SYSDIR\regsvr32.exe" /s ${SWITCHES} "${MODULE}"' $0
!macroend

; $9 = 1 when FILE exists and cannot be opened for writing: a running program has it
; loaded (Windows refuses to write a loaded image), else 0.
!macro CheckInUse FILE
    StrCpy $9 0
    ${If} ${FileExists} "${FILE}"
        ClearErrors
        FileOpen $9 "${FILE}" a
        ${If} ${Errors}
            StrCpy $9 1
        ${Else}
            FileClose $9
            StrCpy $9 0
        ${EndIf}
    ${EndIf}
!macroend

; `uninstall.exe /S` copies itself to $TEMP\~nsuA.tmp\Un_A.exe (~nsu.tmp for a user
; who is not an administrator; B to Z when that name is taken), starts the copy and
; returns at once; the copy does the work. A setup started right after must not
; install while that copy removes: it waits for the copy's mutex, and, while the copy
; has not created it yet, for as long as a running copy of the earlier install's
; uninstaller (same size, and locked, as a running program is) is in $TEMP.
Function PendingCopy  ; -> $1: 1 if such a copy is starting
    StrCpy $1 0
    ${IfNot} ${FileExists} "$OldDir\uninstall.exe"
        Return
    ${EndIf}
    FileOpen $2 "$OldDir\uninstall.exe" r
    FileSeek $2 0 END $3
    FileClose $2
    StrCpy $4 "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    ${ForEach} $5 0 25 + 1
        StrCpy $6 $4 1 $5
        ${ForEach} $7 0 1 + 1
            ${If} $7 == 0
                StrCpy $8 "$TEMP\~nsuA.tmp\Un_$6.exe"
            ${Else}
                StrCpy $8 "$TEMP\~nsu.tmp\Un_$6.exe"
            ${EndIf}
            ${If} ${FileExists} $8
                FileOpen $2 $8 r
                FileSeek $2 0 END $9
                FileClose $2
                ${If} $9 == $3
                    !insertmacro CheckInUse $8
                    ${If} $9 == 1
                        StrCpy $1 1
                        Return
                    ${EndIf}
                ${EndIf}
            ${EndIf}
        ${Next}
    ${Next}
FunctionEnd

Function WaitForUninstall
    ; 20 s at most for a starting copy to reach its mutex; then as long as it runs.
    ${ForEach} $R0 1 400 + 1
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${UNINSTALL_MUTEX}") p .r0'
        ${If} $0 <> 0
            DetailPrint "Waiting for the uninstaller that is running"
            System::Call 'kernel32::WaitForSingleObject(p r0, i -1) i'
            ; Owned once the wait ends: given back, or the next uninstaller would wait
            ; for this process.
            System::Call 'kernel32::ReleaseMutex(p r0) i'
            System::Call 'kernel32::CloseHandle(p r0) i'
            Return
        ${EndIf}
        Call PendingCopy
        ${If} $1 == 0
            Return
        ${EndIf}
        Sleep 50
    ${Next}
FunctionEnd

Function .onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    ReadRegStr $OldDir HKLM "${UNINSTALL_KEY}" "InstallLocation"
    Call WaitForUninstall
    ; What the uninstaller left of the entry is gone now, or the entry is real.
    ReadRegStr $OldDir HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $INSTDIR == ""
        ${If} $OldDir != ""
            StrCpy $INSTDIR $OldDir
        ${ElseIf} ${RunningX64}
            StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
        ${Else}
            StrCpy $INSTDIR "$PROGRAMFILES\${PRODUCT}"
        ${EndIf}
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

; The earlier install, wherever it is, removed by its own uninstaller, waited for
; (_?= runs it in place, without the copy that would return at once).
Function RemoveEarlier
    ${If} $OldDir == ""
    ${OrIfNot} ${FileExists} "$OldDir\uninstall.exe"
        Return
    ${EndIf}
    ${ForEach} $R0 0 1 + 1
        ${If} $R0 == 0
            StrCpy $R1 "$OldDir\x86"
        ${Else}
            StrCpy $R1 "$OldDir\x64"
        ${EndIf}
        ${ForEach} $R2 0 1 + 1
            ${If} $R2 == 0
                StrCpy $R3 "$R1\SarvelRA3Verodu.ax"
            ${Else}
                StrCpy $R3 "$R1\bass.dll"
            ${EndIf}
            !insertmacro CheckInUse $R3
            ${If} $9 == 1
                DetailPrint "$R3 is in use"
                MessageBox MB_ICONSTOP "$R3 is in use by a running program. Close the programs that use the filter and run setup again." /SD IDOK
                SetErrorLevel 4
                Quit
            ${EndIf}
        ${Next}
    ${Next}
    DetailPrint "Removing the earlier install in $OldDir"
    ExecWait '"$OldDir\uninstall.exe" /S _?=$OldDir' $0
    DetailPrint "Its uninstaller: status $0"
    ; Run in place, it cannot remove itself.
    Delete "$OldDir\uninstall.exe"
    RMDir "$OldDir"
FunctionEnd

Section "Install"
    Call RemoveEarlier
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

Function un.onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    ; One uninstaller at a time, and a setup started meanwhile waits for this one.
    ; Released when the process ends.
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${UNINSTALL_MUTEX}") p .r0'
    System::Call 'kernel32::WaitForSingleObject(p r0, i -1) i'
FunctionEnd

; regsvr32 /u failed for a module (it would not load, say): what its registration
; wrote is removed here, in the view of its kind, so that no class names a file that
; is about to go. The exit status says so.
!macro RemoveRegistration VIEW
    SetRegView ${VIEW}
    DeleteRegKey HKCR "CLSID\${CLSID}"
    DeleteRegKey HKCR "${CATEGORY_ENTRY}"
    ${If} ${RunningX64}
        SetRegView 64
    ${Else}
        SetRegView 32
    ${EndIf}
    StrCpy $Status 3
!macroend

Section "Uninstall"
    StrCpy $Status 0
    ; Unregistered before the files go: regsvr32 /u loads the module to ask it.
    ${If} ${FileExists} "$INSTDIR\x64\SarvelRA3Verodu.ax"
    ${AndIf} ${RunningX64}
        ${DisableX64FSRedirection}
        !insertmacro Regsvr32 "/u" "$INSTDIR\x64\SarvelRA3Verodu.ax"
        ${EnableX64FSRedirection}
        DetailPrint "regsvr32 /u x64: $0"
        ${If} $0 != 0
            !insertmacro RemoveRegistration 64
        ${EndIf}
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\x86\SarvelRA3Verodu.ax"
        !insertmacro Regsvr32 "/u" "$INSTDIR\x86\SarvelRA3Verodu.ax"
        DetailPrint "regsvr32 /u x86: $0"
        ${If} $0 != 0
            !insertmacro RemoveRegistration 32
        ${EndIf}
    ${EndIf}

    ; A file that a running program has loaded cannot be removed now: it goes at the
    ; next restart (/REBOOTOK), and the exit status says so.
    RMDir /r /REBOOTOK "$INSTDIR\x86"
    RMDir /r /REBOOTOK "$INSTDIR\x64"
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: files a user put there stay. After files left for the restart,
    ; the folder goes after them. (Run in place with _?=, this uninstaller cannot
    ; remove itself nor so its folder: the script that waited for it does.)
    ${If} ${RebootFlag}
        RMDir /REBOOTOK "$INSTDIR"
    ${Else}
        RMDir "$INSTDIR"
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ${If} ${RebootFlag}
        DetailPrint "Files in use are removed at the next restart"
        MessageBox MB_ICONINFORMATION "Some files are in use by a running program: they are removed at the next restart." /SD IDOK
        ${If} $Status == 0
            StrCpy $Status 3010
        ${EndIf}
    ${EndIf}
    SetErrorLevel $Status
SectionEnd
