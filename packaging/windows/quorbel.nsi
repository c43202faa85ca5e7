; The Windows installer of Quorbel, in Simplified Chinese: the program, the
; service quorbeld.exe and its command quorbelctl.exe into a folder of the
; operator's choice for every account of the machine, a Start-menu entry, an
; optional start with every session, an optional service for machines nobody
; logs on to, and an uninstaller that keeps the operator's settings and host
; list (the service's stay in %ProgramData%\Quorbel). Installed once: a
; second run installs over the first, in its folder.
; makensis -INPUTCHARSET UTF8 -DPROGRAM=<quorbel.exe> -DSERVICE=<quorbeld.exe>
;   -DCONTROL=<quorbelctl.exe> -DOUTPUT=<setup.exe> -DICON=<quorbel.ico> quorbel.nsi
;
; Run silently (/S) it installs the components ticked by default; /SERVICE
; ticks the service, /NOSERVICE unticks it, and /SERVICE=<options> ticks it
; with quorbeld's options for the service (/SERVICE=--dry-run: it never asks
; for a shutdown), up to the next option of the installer. Its exit code is
; 0 when all went well, 2 when it stopped, 3 when the program is installed
; but the service did not install or start; service-setup.log in the folder
; says why.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef PROGRAM
  !error "PROGRAM must name the built quorbel.exe"
!endif
!ifndef SERVICE
  !error "SERVICE must name the built quorbeld.exe"
!endif
!ifndef CONTROL
  !error "CONTROL must name the built quorbelctl.exe"
!endif
!ifndef OUTPUT
  !define OUTPUT "quorbel-setup.exe"
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorbel"
!define PUBLISHER "Quorbel"
; Where the service control manager keeps the service quorbeld registers.
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\Quorbel"
!define SERVICE_LOG "service-setup.log"

Name "Quorbel 2.1"
OutFile "${OUTPUT}"
InstallDir "$PROGRAMFILES64\Quorbel"
BrandingText "Quorbel 2.1"
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
VIProductVersion "2.1.0.0"
VIAddVersionKey /LANG=2052 "ProductName" "Quorbel"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "Quorbel 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "2.1"
VIAddVersionKey /LANG=2052 "ProductVersion" "2.1"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Quorbel"

; The folder of an earlier installation, empty when there is none.
Var installed
; quorbeld's options for the service: the earlier installation's, or the
; command line's.
Var serviceOptions

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
; An earlier installation fixes the folder: a second one elsewhere would
; leave the first without its uninstall entry.
!define MUI_PAGE_CUSTOMFUNCTION_PRE skipFolderWhenInstalled
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "立即运行 Quorbel"
!define MUI_FINISHPAGE_RUN_FUNCTION runProgram
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function skipFolderWhenInstalled
  ${If} $installed != ""
    Abort
  ${EndIf}
FunctionEnd

; Started by the shell, the program runs as the operator, not with the
; installer's elevated rights.
Function runProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\quorbel.exe"'
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; Sets $0 to 1 and $4 to the options after it when the command line in $1
; starts with the program given, whole; compared without regard to case, as
; Windows compares paths.
!macro SERVICE_RUNS program
  StrLen $2 `${program}`
  StrCpy $3 $1 $2
  ${If} $3 == `${program}`
    StrCpy $3 $1 1 $2
    ${If} $3 == ""
    ${OrIf} $3 == " "
      StrCpy $0 1
      IntOp $2 $2 + 1
      StrCpy $4 $1 "" $2
    ${EndIf}
  ${EndIf}
!macroend

; The service and this folder, for installer and uninstaller alike.
!macro SERVICE_FUNCTIONS un
; $0 is 1 when the registered service runs this folder's quorbeld.exe, with
; $1 its options; 0 otherwise: a service of another folder is
; another installation's, or the operator's own. quorbeld registers its path
; quoted when it holds a space, bare otherwise, and its options after it.
Function ${un}ownService
  Push $2
  Push $3
  Push $4
  StrCpy $0 0
  StrCpy $4 ""
  ReadRegStr $1 HKLM "${SERVICE_KEY}" "ImagePath"
  !insertmacro SERVICE_RUNS `"$INSTDIR\quorbeld.exe"`
  !insertmacro SERVICE_RUNS `$INSTDIR\quorbeld.exe`
  StrCpy $1 $4
  Pop $4
  Pop $3
  Pop $2
FunctionEnd

; Runs "$INSTDIR\quorbeld.exe" with the option on the stack and adds what it
; said to the folder's record, for the operator to read afterwards. $0 is
; its exit code ("error" when it could not be run), $1 what it said.
Function ${un}runQuorbeld
  Exch $2
  Push $3
  Push $4
  nsExec::ExecToStack '"$INSTDIR\quorbeld.exe" $2'
  Pop $0
  Pop $1
  ClearErrors
  FileOpen $3 "$INSTDIR\${SERVICE_LOG}" a
  ${IfNot} ${Errors}
    FileSeek $3 0 END $4
    ${If} $4 == 0
      FileWriteWord $3 0xFEFF
    ${EndIf}
    FileWriteUTF16LE $3 "> quorbeld.exe $2$\r$\n$1$\r$\nexit code $0$\r$\n"
    FileClose $3
  ${EndIf}
  DetailPrint "quorbeld.exe $2: $0"
  Pop $4
  Pop $3
  Pop $2
FunctionEnd

; A running quorbeld.exe can be neither replaced nor deleted, and a service
; whose program is gone fails at every start: this folder's service is
; stopped and removed before its files change. When that fails the files
; stay as they are, and the operator is told why.
Function ${un}removeOwnService
  Push $0
  Push $1
  Call ${un}ownService
  ${If} $0 == 1
    DetailPrint "正在停止并删除 Quorbel 服务"
    Push "--uninstall-service"
    Call ${un}runQuorbeld
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONSTOP "无法停止并删除 Quorbel 服务，文件未作改动。$\r$\n$\r$\n$1" /SD IDOK
      Abort "无法停止并删除 Quorbel 服务"
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro SERVICE_FUNCTIONS ""
!insertmacro SERVICE_FUNCTIONS "un."

Section "Quorbel" SectionProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call removeOwnService
  File "/oname=quorbel.exe" "${PROGRAM}"
  File "/oname=quorbeld.exe" "${SERVICE}"
  File "/oname=quorbelctl.exe" "${CONTROL}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Quorbel"
  CreateShortcut "$SMPROGRAMS\Quorbel\Quorbel.lnk" "$INSTDIR\quorbel.exe"
  ; An installation over an earlier one starts with the session only when
  ; ticked again.
  DeleteRegValue HKLM "${RUN_KEY}" "Quorbel"
  DeleteRegValue HKCU "${RUN_KEY}" "Quorbel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quorbel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "2.1"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorbel.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Installed for every account, it starts with every account's session. The
; operator may untick it: then the program starts only when started.
Section "随系统登录启动" SectionAutostart
  WriteRegStr HKLM "${RUN_KEY}" "Quorbel" '"$INSTDIR\quorbel.exe"'
SectionEnd

; The service watches the hosts while nobody is logged on; it keeps its
; settings and host list in %ProgramData%\Quorbel, apart from the program's.
; The program is installed whatever happens to the service, and a service
; that does not run is no error to hide: the operator is told, and the exit
; code of a silent installation says so.
Section /o "作为服务运行（用于无人登录的机器）" SectionService
  DetailPrint "正在安装并启动 Quorbel 服务"
  Push "--install-service $serviceOptions"
  Call runQuorbeld
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "Quorbel 服务未能安装或启动，程序本身已安装。$\r$\n详情见 $INSTDIR\${SERVICE_LOG}。$\r$\n$\r$\n$1" /SD IDOK
    SetErrorLevel 3
  ${EndIf}
SectionEnd

; After the sections: it ticks and unticks them.
Function .onInit
  SetShellVarContext all
  StrCpy $installed ""
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
    ; Entries without the location name the uninstaller, quoted.
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "UninstallString"
    StrCpy $0 $1 -15 1
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    StrCpy $installed $0
    StrCpy $INSTDIR $0
    ; An installation over one that runs the service keeps it, with its
    ; options, unless unticked.
    Call ownService
    ${If} $0 == 1
      !insertmacro SelectSection ${SectionService}
      StrCpy $serviceOptions $1
    ${EndIf}
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/SERVICE" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionService}
    StrCpy $3 $2 1
    ${If} $3 == "="
      StrCpy $serviceOptions $2 "" 1
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/NOSERVICE" $2
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SectionService}
  ${EndIf}
FunctionEnd

; config.ini and db.kdb are the operator's: they stay, and so does the
; folder while it holds them.
Section "Uninstall"
  Call un.removeOwnService
  Delete "$INSTDIR\quorbel.exe"
  Delete "$INSTDIR\quorbeld.exe"
  Delete "$INSTDIR\quorbelctl.exe"
  Delete "$INSTDIR\${SERVICE_LOG}"
  Delete "$INSTDIR\.quorbel.lock"
  Delete "$SMPROGRAMS\Quorbel\Quorbel.lnk"
  RMDir "$SMPROGRAMS\Quorbel"
  DeleteRegValue HKLM "${RUN_KEY}" "Quorbel"
  DeleteRegValue HKCU "${RUN_KEY}" "Quorbel"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
