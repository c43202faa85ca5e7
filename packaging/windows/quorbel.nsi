; The Windows installer of Quorbel: the program into a folder of the
; operator's choice, a Start-menu entry, an optional start with the session,
; and an uninstaller that keeps the operator's settings and host list.
; makensis -DPROGRAM=<quorbel.exe> -DOUTPUT=<setup.exe> -DICON=<quorbel.ico> quorbel.nsi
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

!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorbel"

Name "Quorbel 2.1"
OutFile "${OUTPUT}"
InstallDir "$PROGRAMFILES64\Quorbel"
!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif
VIProductVersion "2.1.0.0"
VIAddVersionKey /LANG=2052 "ProductName" "Quorbel"
VIAddVersionKey /LANG=2052 "FileDescription" "Quorbel 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "2.1"
VIAddVersionKey /LANG=2052 "ProductVersion" "2.1"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Quorbel"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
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
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quorbel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "2.1"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorbel.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The operator may untick it: then the program starts only when started.
Section "Start with the session" SectionAutostart
  WriteRegStr HKCU "${RUN_KEY}" "Quorbel" '"$INSTDIR\quorbel.exe"'
SectionEnd

; config.ini and db.kdb are the operator's: they stay, and so does the
; folder while it holds them.
Section "Uninstall"
  Delete "$INSTDIR\quorbel.exe"
  Delete "$INSTDIR\.quorbel.lock"
  Delete "$SMPROGRAMS\Quorbel\Quorbel.lnk"
  RMDir "$SMPROGRAMS\Quorbel"
  DeleteRegValue HKCU "${RUN_KEY}" "Quorbel"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
