; The Windows installer of Quorbel, in Simplified Chinese: the program into a
; folder of the operator's choice for every account of the machine, a
; Start-menu entry, an optional start with every session, and an uninstaller
; that keeps the operator's settings and host list. Installed once: a second
; run installs over the first, in its folder.
; makensis -INPUTCHARSET UTF8 -DPROGRAM=<quorbel.exe> -DOUTPUT=<setup.exe> -DICON=<quorbel.ico> quorbel.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef PROGRAM
  !error "PROGRAM must name the built quorbel.exe"
!endif
!ifndef OUTPUT
  !define OUTPUT "quorbel-setup.exe"
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorbel"
!define PUBLISHER "Quorbel"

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
  ${EndIf}
FunctionEnd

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

Section "Quorbel" SectionProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=quorbel.exe" "${PROGRAM}"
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

; config.ini and db.kdb are the operator's: they stay, and so does the
; folder while it holds them.
Section "Uninstall"
  Delete "$INSTDIR\quorbel.exe"
  Delete "$INSTDIR\.quorbel.lock"
  Delete "$SMPROGRAMS\Quorbel\Quorbel.lnk"
  RMDir "$SMPROGRAMS\Quorbel"
  DeleteRegValue HKLM "${RUN_KEY}" "Quorbel"
  DeleteRegValue HKCU "${RUN_KEY}" "Quorbel"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
