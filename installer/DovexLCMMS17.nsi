; The Windows setup of DovexLCMMS17 (NSIS 3): per machine, 32-bit registry view. The programs go to Program Files
; (read-only for users); what the program writes (its settings file and the transaction log) goes to a data folder
; under ProgramData that the local Users group may modify, named to the program by the registry value DataFolder
; beside SetupVer. An existing log and settings file are never replaced; an uninstall keeps them unless asked
; (/PURGE when silent).
;
; Built by scripts/windows/make-setup, which defines:
;   VERSION    the program's version (SetupVer, Add/Remove Programs)
;   STAGE      the folder of the programs as they are installed (no log files)
;   DATASTAGE  the folder with the empty log.dbf and log.dbt
;   FILES_NSH  the generated list of the installed files (macros DOVEX_CHECK_FILES and DOVEX_DELETE_FILES)
;   OUTFILE    the setup to write
;   SIGN       (optional) the command that signs a file given as its last argument
;   COMPRESSOR (optional) NSIS's compressor instead of solid lzma
;
; Command line: /S silent, /D=<folder> (last, unquoted), /AUTOSTART=0|1 (start at every user's logon, default 1;
; an upgrade keeps the earlier choice); the uninstaller: /S, /PURGE (remove the data folder too).
; Exit code 0 on success, non-zero on every failure.

Unicode true
ManifestSupportedOS all
RequestExecutionLevel admin
!ifdef COMPRESSOR
  SetCompressor ${COMPRESSOR}
!else
  SetCompressor /SOLID lzma
!endif
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!ifndef VERSION | STAGE | DATASTAGE | FILES_NSH | OUTFILE
  !error "VERSION, STAGE, DATASTAGE, FILES_NSH and OUTFILE must be defined (scripts/windows/make-setup)"
!endif

!define PRODUCT "DovexLCMMS17"
!define PUBLISHER "Quorin"
!define PROGRAM_EXE "DovexLCMMS17.exe"
!define SETUP_KEY "Software\Quorin\ZerIduz Medisoft"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define FIREWALL_RULE "${PRODUCT}"
; The local Users group by its SID: group names are translated.
!define USERS_SID "*S-1-5-32-545"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!ifdef SIGN
  !finalize '${SIGN} "%1"' = 0
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

!include "${FILES_NSH}"

Var DataFolder

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_COMPONENTSPAGE_TEXT_TOP "The programs, their Start-menu entries, the logon entry and the firewall rule are removed. The data folder with the transaction log is kept unless you tick it here."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Stops the setup: the message (shown unless silent), a non-zero exit code.
!macro DovexFail TEXT
  DetailPrint "${TEXT}"
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel 2
  Abort
!macroend

!macro DovexWriteReg KEY NAME VALUE
  ClearErrors
  WriteRegStr HKLM "${KEY}" "${NAME}" `${VALUE}`
  ${If} ${Errors}
    !insertmacro DovexFail "The registry value ${NAME} under HKLM\${KEY} could not be written."
  ${EndIf}
!macroend

; Runs a command line hidden; a non-zero exit code stops the setup with WHAT in the message.
!macro DovexRun COMMAND WHAT
  DetailPrint '${COMMAND}'
  nsExec::ExecToLog '${COMMAND}'
  Pop $0
  ${If} $0 != 0
    !insertmacro DovexFail "${WHAT} failed (exit code $0)."
  ${EndIf}
!macroend

; The running program of this folder is asked to end as its Exit command does (it finishes the answers under way
; and closes its log) and waited for.
!macro DovexCloseProgram UN
Function ${UN}CloseProgram
  ${If} ${FileExists} "$INSTDIR\${PROGRAM_EXE}"
    DetailPrint "Closing ${PRODUCT} if it is running"
    ClearErrors
    ExecWait '"$INSTDIR\${PROGRAM_EXE}" --quit' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
      !insertmacro DovexFail "${PRODUCT} is still running and did not close. Choose Exit in its menu (in every user's session) and run the setup again. Nothing was changed."
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DovexCloseProgram ""
!insertmacro DovexCloseProgram "un."

; Whether the file $R1 can be replaced: opened for writing, which fails while a program runs it or holds it open.
; Tried for a few seconds (a program that has just ended may still be leaving).
Function CheckFileFree
  StrCpy $R2 0
  ${Do}
    ClearErrors
    FileOpen $R3 "$R1" a
    ${IfNot} ${Errors}
      FileClose $R3
      Return
    ${EndIf}
    IntOp $R2 $R2 + 1
    ${If} $R2 >= 10
      !insertmacro DovexFail "$R1 is in use by another program (dbfutility, a tool, or ${PRODUCT} in another user's session). Close it and run the setup again. Nothing was changed."
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

!macro DovexCheckFree REL
  ${If} ${FileExists} "$INSTDIR\${REL}"
    StrCpy $R1 "$INSTDIR\${REL}"
    Call CheckFileFree
  ${EndIf}
!macroend

; A file of the earlier layout (an unpacked release kept its settings and log beside the program) is copied
; into a new data folder; the original stays.
!macro DovexAdopt NAME
  ${IfNot} ${FileExists} "$DataFolder\${NAME}"
  ${AndIf} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    CopyFiles /SILENT "$INSTDIR\${NAME}" "$DataFolder\${NAME}"
    ${If} ${Errors}
      !insertmacro DovexFail "$INSTDIR\${NAME} could not be copied into $DataFolder."
    ${EndIf}
  ${EndIf}
!macroend

Section "-Programs"
  ; Nothing is changed until the program has ended and every file to replace is free.
  Call CloseProgram
  !insertmacro DOVEX_CHECK_FILES
  !insertmacro DovexCheckFree "uninstall.exe"

  SetOutPath "$INSTDIR"
  SetOverwrite on
  ClearErrors
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro DovexFail "The programs could not be written into $INSTDIR."
  ${EndIf}

  ; The data folder: an existing log and settings file are kept as they are.
  ClearErrors
  CreateDirectory "$DataFolder"
  ${If} ${Errors}
    !insertmacro DovexFail "The data folder $DataFolder could not be created."
  ${EndIf}
  !insertmacro DovexAdopt "${PRODUCT}.NFO"
  ${IfNot} ${FileExists} "$DataFolder\log.dbf"
    ${If} ${FileExists} "$INSTDIR\log.dbf"
      !insertmacro DovexAdopt "log.dbf"
      !insertmacro DovexAdopt "log.dbt"
    ${Else}
      SetOutPath "$DataFolder"
      SetOverwrite off
      ClearErrors
      File "${DATASTAGE}\log.dbf"
      File "${DATASTAGE}\log.dbt"
      SetOverwrite on
      ${If} ${Errors}
        !insertmacro DovexFail "The empty transaction log could not be written into $DataFolder."
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ; Users may change what is in the data folder (the program runs as they do), nothing of the programs.
  !insertmacro DovexRun '"$SYSDIR\icacls.exe" "$DataFolder" /grant ${USERS_SID}:(OI)(CI)M' "Granting the Users group modify rights on the data folder"

  !insertmacro DovexWriteReg "${SETUP_KEY}" "SetupVer" "${VERSION}"
  !insertmacro DovexWriteReg "${SETUP_KEY}" "DataFolder" "$DataFolder"

  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM_EXE}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\dbfutility.lnk" "$INSTDIR\dbfutility.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Transaction log folder.lnk" "$DataFolder"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\README for the administrator.lnk" "$INSTDIR\README.txt"

  ; Inbound connections of the laboratory system on domain and private networks (the rule is made anew).
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
  !insertmacro DovexRun '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\${PROGRAM_EXE}" enable=yes profile=domain,private' "Adding the firewall rule"

  ; The logon entry is written by its own section when chosen.
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"

  !insertmacro DovexWriteReg "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  !insertmacro DovexWriteReg "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  !insertmacro DovexWriteReg "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  !insertmacro DovexWriteReg "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  !insertmacro DovexWriteReg "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_EXE}"
  !insertmacro DovexWriteReg "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  !insertmacro DovexWriteReg "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Start ${PRODUCT} at every user's logon" SecAutostart
  !insertmacro DovexWriteReg "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\${PROGRAM_EXE}"'
SectionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 32
  ; An upgrade keeps the data folder and the logon choice of the installation it replaces.
  ReadRegStr $DataFolder HKLM "${SETUP_KEY}" "DataFolder"
  ${If} $DataFolder == ""
    StrCpy $DataFolder "$APPDATA\${PRODUCT}"
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $1 HKLM "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 != ""
  ${AndIf} $1 == ""
    !insertmacro UnselectSection ${SecAutostart}
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART=" $R1
  ${IfNot} ${Errors}
    ${If} $R1 == "1"
      !insertmacro SelectSection ${SecAutostart}
    ${ElseIf} $R1 == "0"
      !insertmacro UnselectSection ${SecAutostart}
    ${Else}
      MessageBox MB_OK|MB_ICONSTOP "/AUTOSTART takes 0 or 1, not $\"$R1$\"." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function .onInstFailed
  SetErrorLevel 2
FunctionEnd

Section "-un.Programs"
  Call un.CloseProgram
  ReadRegStr $DataFolder HKLM "${SETUP_KEY}" "DataFolder"
  !insertmacro DOVEX_DELETE_FILES
  Delete "$INSTDIR\uninstall.exe"
  Delete "$INSTDIR\Version.txt"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\dbfutility.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Transaction log folder.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\README for the administrator.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
  DeleteRegValue HKLM "${SETUP_KEY}" "SetupVer"
  DeleteRegValue HKLM "${SETUP_KEY}" "DataFolder"
  DeleteRegKey /ifempty HKLM "${SETUP_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Quorin"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Only the program's own files go, then the folder if nothing else is in it.
Section /o "un.Remove the data folder with the transaction log and the settings" SecPurge
  ${If} $DataFolder != ""
    Delete "$DataFolder\log.dbf"
    Delete "$DataFolder\log.dbt"
    Delete "$DataFolder\log.dbf.bak"
    Delete "$DataFolder\log.dbt.bak"
    Delete "$DataFolder\${PRODUCT}.NFO"
    RMDir "$DataFolder"
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 32
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PURGE" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPurge}
  ${EndIf}
FunctionEnd

Function un.onUninstFailed
  SetErrorLevel 2
FunctionEnd
