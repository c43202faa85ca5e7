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
; What quorbeld.exe said when the service did not install or start; empty
; when it did, or was not asked for.
Var serviceFailure
; The finish page's title and text: success, or what failed.
Var finishTitle
Var finishText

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
; A service that did not install or start is said on the last page too, not
; only in the message box that came and went during the installation.
!define MUI_PAGE_CUSTOMFUNCTION_PRE finishPageTexts
!define MUI_FINISHPAGE_TITLE "$finishTitle"
!define MUI_FINISHPAGE_TEXT "$finishText"
!define MUI_FINISHPAGE_TEXT_LARGE
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function skipFolderWhenInstalled
  ${If} $installed != ""
    Abort
  ${EndIf}
FunctionEnd

Function finishPageTexts
  ${If} $serviceFailure == ""
    StrCpy $finishTitle "$(MUI_TEXT_FINISH_INFO_TITLE)"
    StrCpy $finishText "$(MUI_TEXT_FINISH_INFO_TEXT)"
  ${Else}
    StrCpy $finishTitle "Quorbel 服务未能安装或启动"
    ; The record's name first: a long reason runs past the page's end.
    StrCpy $finishText "Quorbel 程序已安装，但 Quorbel 服务未能安装或启动：无人登录时本机不受监测。详情见 $INSTDIR\${SERVICE_LOG}。$\r$\n$\r$\n$serviceFailure"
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
; its exit code ("error" when it could not be run), $1 what it said (as much
; as a variable holds; the record has it whole).
; quorbeld.exe writes UTF-8 to a pipe or file, and nsExec would read it in
; the ANSI code page, garbling every character beyond ASCII: the system's
; own messages in Chinese among them. It writes to a file here instead, read
; back as UTF-8.
Function ${un}runQuorbeld
  Exch $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  InitPluginsDir
  StrCpy $3 "$PLUGINSDIR\quorbeld-output.txt"
  Delete $3
  StrCpy $0 "error"
  ; Every member of the structures below takes 8 bytes, as on amd64 with
  ; its padding: SECURITY_ATTRIBUTES, inheritable.
  System::Call '*(l 24, p 0, l 1) p .r4'
  ; GENERIC_WRITE, shared for reading and writing, CREATE_ALWAYS.
  System::Call 'kernel32::CreateFileW(w r3, i 0x40000000, i 3, p r4, i 2, i 0x80, p 0) p .r5'
  System::Free $4
  ${If} $5 != -1
    ; STARTUPINFOW: STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW in the
    ; upper half of the fourth 8 bytes of numbers, SW_HIDE, the file for
    ; standard output and error.
    System::Int64Op 0x101 << 32
    Pop $6
    System::Call '*(l 104, p 0, p 0, p 0, l 0, l 0, l 0, l r6, l 0, p 0, p 0, p r5, p r5) p .r6'
    ; PROCESS_INFORMATION.
    System::Call '*(p 0, p 0, l 0) p .r7'
    StrCpy $8 '"$INSTDIR\quorbeld.exe" $2'
    ; Inheriting handles, with no window (CREATE_NO_WINDOW).
    System::Call 'kernel32::CreateProcessW(p 0, w r8, p 0, p 0, i 1, i 0x08000000, p 0, p 0, p r6, p r7) i .r9'
    System::Call 'kernel32::CloseHandle(p r5)'
    ${If} $9 != 0
      System::Call '*$7(p .r8, p .r9)'
      System::Call 'kernel32::WaitForSingleObject(p r8, i -1)'
      System::Call 'kernel32::GetExitCodeProcess(p r8, *i .r0)'
      System::Call 'kernel32::CloseHandle(p r8)'
      System::Call 'kernel32::CloseHandle(p r9)'
    ${EndIf}
    System::Free $6
    System::Free $7
  ${EndIf}
  ; What it said, as UTF-16 in the buffer $6 of $7 characters.
  StrCpy $1 ""
  StrCpy $6 0
  StrCpy $7 0
  ; GENERIC_READ, shared with any other user of the file, OPEN_EXISTING.
  System::Call 'kernel32::CreateFileW(w r3, i 0x80000000, i 7, p 0, i 3, i 0x80, p 0) p .r5'
  ${If} $5 != -1
    System::Call 'kernel32::GetFileSize(p r5, p 0) i .r4'
    ${If} $4 > 0
      IntOp $8 $4 + 1
      System::Alloc $8
      Pop $8
      System::Call 'kernel32::ReadFile(p r5, p r8, i r4, *i .r4, p 0)'
      ; At most one UTF-16 unit a byte, and room for a whole variable.
      IntOp $9 $4 + ${NSIS_MAX_STRLEN}
      IntOp $9 $9 * 2
      System::Alloc $9
      Pop $6
      System::Call 'kernel32::MultiByteToWideChar(i 65001, i 0, p r8, i r4, p r6, i r4) i .r7'
      System::Free $8
      System::Call 'kernel32::lstrcpynW(w .r1, p r6, i ${NSIS_MAX_STRLEN})'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r5)'
  ${EndIf}
  Delete $3
  ClearErrors
  FileOpen $3 "$INSTDIR\${SERVICE_LOG}" a
  ${IfNot} ${Errors}
    FileSeek $3 0 END $4
    ${If} $4 == 0
      FileWriteWord $3 0xFEFF
    ${EndIf}
    FileWriteUTF16LE $3 "> quorbeld.exe $2$\r$\n"
    ${If} $7 > 0
      IntOp $4 $7 * 2
      System::Call 'kernel32::WriteFile(p r3, p r6, i r4, *i .r4, p 0)'
    ${EndIf}
    FileWriteUTF16LE $3 "$\r$\nexit code $0$\r$\n"
    FileClose $3
  ${EndIf}
  ${If} $6 != 0
    System::Free $6
  ${EndIf}
  DetailPrint "quorbeld.exe $2: $0"
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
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
    StrCpy $serviceFailure $1
    ${If} $serviceFailure == ""
      StrCpy $serviceFailure "quorbeld.exe: $0"
    ${EndIf}
    MessageBox MB_OK|MB_ICONEXCLAMATION "Quorbel 服务未能安装或启动，程序本身已安装。$\r$\n详情见 $INSTDIR\${SERVICE_LOG}。$\r$\n$\r$\n$1" /SD IDOK
    SetErrorLevel 3
  ${EndIf}
SectionEnd

; After the sections: it ticks and unticks them.
Function .onInit
  SetShellVarContext all
  StrCpy $serviceFailure ""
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
