; The shop installer of Pellamy启动器: a per-user copy of the finished launcher folder, its
; shortcuts and its entry in the list of installed programs. Built by make-installer, which
; defines SOURCE_DIR, OUTPUT_FILE, ICON_FILE, VERSION (as shown, 1.0.4+5) and VERSION_QUAD (1.0.4.5).
Unicode true
; The launcher is 64-bit only, so the installer may be too.
Target amd64-unicode

!macro REQUIRE_DEFINE name
  !ifndef ${name}
    !error "${name} is not defined: build the installer with packaging/windows/make-installer"
  !endif
!macroend
!insertmacro REQUIRE_DEFINE SOURCE_DIR
!insertmacro REQUIRE_DEFINE OUTPUT_FILE
!insertmacro REQUIRE_DEFINE ICON_FILE
!insertmacro REQUIRE_DEFINE VERSION
!insertmacro REQUIRE_DEFINE VERSION_QUAD

!define PRODUCT_NAME "Pellamy启动器"
!define PUBLISHER "Quentara"
!define SHORTCUT_NAME "Pellamy"
!define LAUNCHER_FOLDER "TarvoLauncher"
!define LAUNCHER_EXE "launcher.exe"
!define CLIENT_FOLDER "pellamy"
!define CLIENT_EXE "pellamy.exe"
!define UNINSTALLER "卸载Pellamy启动器.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PellamyLauncher"

Name "${PRODUCT_NAME}"
OutFile "${OUTPUT_FILE}"
InstallDir "$LOCALAPPDATA\${LAUNCHER_FOLDER}"
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma
BrandingText "${PUBLISHER}"

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "此向导将为当前 Windows 用户安装 ${PRODUCT_NAME}，不需要管理员权限。$\r$\n$\r$\n安装位置：$\r$\n$INSTDIR$\r$\n$\r$\n已经安装过时，程序文件会被更新，启动器的设置和日志保持不变。$\r$\n$\r$\n点击“安装”开始。"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW WelcomeShow
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "启动 Pellamy"
!define MUI_FINISHPAGE_RUN_FUNCTION StartLauncher
!insertmacro MUI_PAGE_FINISH

; Asked once the user has confirmed, before anything is removed.
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.ChooseDataRemoval
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "Pellamy启动器安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "© ${PUBLISHER}"

!define MSG_LAUNCHER_RUNNING "${PRODUCT_NAME}正在运行。$\r$\n$\r$\n请先关闭启动器，然后点击“重试”。"
!define MSG_CLIENT_RUNNING "Pellamy 收银端正在运行。$\r$\n$\r$\n请先关闭收银端，然后点击“重试”。"
!define MSG_NO_PROFILE "无法确定当前用户的本地应用数据文件夹（LOCALAPPDATA），无法继续。"
!define MSG_CANCELLED "已取消：程序仍在运行。"
!define MSG_DELETE_DATA "是否同时删除收银端的数据（Data 和 Tokens 文件夹）？删除后无法恢复。"

; WaitUntilClosed / un.WaitUntilClosed: $R0 is a program's path, $R1 the message that asks to
; close it. Leaves $0 "closed" once the program is absent or not running, "cancelled" when the
; user gives up (at once when silent). Windows refuses to open a running program's file for
; writing, so this needs no list of processes; opening it changes nothing in it.
!macro DEFINE_WAIT_UNTIL_CLOSED prefix
Function ${prefix}WaitUntilClosed
  retry:
    StrCpy $0 "closed"
    IfFileExists "$R0" 0 done
    ClearErrors
    FileOpen $1 "$R0" a
    IfErrors running
    FileClose $1
    Goto done
  running:
    StrCpy $0 "cancelled"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R1" /SD IDCANCEL IDRETRY retry
  done:
FunctionEnd
!macroend
!insertmacro DEFINE_WAIT_UNTIL_CLOSED ""
!insertmacro DEFINE_WAIT_UNTIL_CLOSED "un."

; Sets $INSTDIR. The launcher replaces its own files in this one folder when it updates itself,
; so neither /D nor _?= nor where the uninstaller was copied to may move it.
!macro SET_FIXED_INSTDIR
  SetShellVarContext current
  ${If} "$LOCALAPPDATA" == ""
    MessageBox MB_OK|MB_ICONSTOP "${MSG_NO_PROFILE}" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  StrCpy $INSTDIR "$LOCALAPPDATA\${LAUNCHER_FOLDER}"
!macroend

; Gives up with a non-zero exit code unless the program at `path` is closed: `giveup` is Quit
; in a callback, Abort in a section (which shows why on the progress page).
!macro REQUIRE_CLOSED prefix path message giveup
  StrCpy $R0 "${path}"
  StrCpy $R1 "${message}"
  Call ${prefix}WaitUntilClosed
  ${If} $0 != "closed"
    SetErrorLevel 2
    ${giveup}
  ${EndIf}
!macroend

; 1 when the launcher updates itself with this installer: it starts it with /VERYSILENT
; /NORESTART /SUPPRESSMSGBOXES and ends, so the installer waits for it and starts the new one.
Var SelfUpdate

Function .onInit
  !insertmacro SET_FIXED_INSTDIR
  StrCpy $SelfUpdate 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/VERYSILENT" $1
  ${IfNot} ${Errors}
    StrCpy $SelfUpdate 1
    SetSilent silent
    Call WaitForLauncherToEnd
  ${EndIf}
  !insertmacro REQUIRE_CLOSED "" "$INSTDIR\${LAUNCHER_EXE}" "${MSG_LAUNCHER_RUNNING}" Quit
FunctionEnd

; Up to a minute, as the launcher closes its window and reports before it ends.
Function WaitForLauncherToEnd
  StrCpy $2 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${LAUNCHER_EXE}"
      Return
    ${EndIf}
    ClearErrors
    FileOpen $1 "$INSTDIR\${LAUNCHER_EXE}" a
    ${IfNot} ${Errors}
      FileClose $1
      Return
    ${EndIf}
    Sleep 500
    IntOp $2 $2 + 1
  ${LoopUntil} $2 >= 120
FunctionEnd

Function .onInstSuccess
  ${If} $SelfUpdate == 1
    Call StartLauncher
  ${EndIf}
FunctionEnd

Function WelcomeShow
  ; No page follows to carry the install button, so the welcome page's next button starts it.
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:$(^InstallBtn)"
FunctionEnd

Function StartLauncher
  ; The shortcuts start it in its own folder too.
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\${LAUNCHER_EXE}"'
FunctionEnd

Section "-Launcher"
  ; The welcome page leaves time to start the launcher after .onInit looked.
  !insertmacro REQUIRE_CLOSED "" "$INSTDIR\${LAUNCHER_EXE}" "${MSG_LAUNCHER_RUNNING}" 'Abort "${MSG_CANCELLED}"'

  ; Overwrites program files only: config.json, logs\ and temp\ are the launcher's own.
  SetOutPath "$INSTDIR"
  File /r "${SOURCE_DIR}/*"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; A shortcut's working folder is the current output path.
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\${SHORTCUT_NAME}.lnk" "$INSTDIR\${LAUNCHER_EXE}" "" "$INSTDIR\${LAUNCHER_EXE}" 0
  CreateShortcut "$SMPROGRAMS\${SHORTCUT_NAME}.lnk" "$INSTDIR\${LAUNCHER_EXE}" "" "$INSTDIR\${LAUNCHER_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${LAUNCHER_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; ---- uninstaller ------------------------------------------------------------------------------

Var DeleteData

Function un.onInit
  !insertmacro SET_FIXED_INSTDIR
  !insertmacro REQUIRE_CLOSED "un." "$INSTDIR\${LAUNCHER_EXE}" "${MSG_LAUNCHER_RUNNING}" Quit
  !insertmacro REQUIRE_CLOSED "un." "$LOCALAPPDATA\${CLIENT_FOLDER}\${CLIENT_EXE}" "${MSG_CLIENT_RUNNING}" Quit
FunctionEnd

; $DeleteData becomes 1 when the client's Data and Tokens go too, else 0: /DELETEDATA says so;
; otherwise an interactive uninstall asks (default no), a silent one keeps them.
Function un.ChooseDataRemoval
  StrCpy $DeleteData 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DELETEDATA" $1
  ${IfNot} ${Errors}
  ${AndIf} $1 == ""
    StrCpy $DeleteData 1
    Return
  ${EndIf}
  ${If} ${FileExists} "$LOCALAPPDATA\${CLIENT_FOLDER}\Data\*.*"
  ${OrIf} ${FileExists} "$LOCALAPPDATA\${CLIENT_FOLDER}\Tokens\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "${MSG_DELETE_DATA}" /SD IDNO IDNO +2
    StrCpy $DeleteData 1
  ${EndIf}
FunctionEnd

; Empties the client folder $R0 of everything but Data and Tokens (all of it when $DeleteData is
; 1), then removes the folder if nothing is left in it.
Function un.ClearClientFolder
  ${IfNot} ${FileExists} "$R0\*.*"
    Return
  ${EndIf}
  ${If} $DeleteData == 1
    RMDir /r "$R0"
    Return
  ${EndIf}
  FindFirst $0 $1 "$R0\*"
  ${DoWhile} $1 != ""
    ${If} $1 != "."
    ${AndIf} $1 != ".."
    ${AndIf} $1 != "Data"
    ${AndIf} $1 != "Tokens"
      ${If} ${FileExists} "$R0\$1\*.*"
        RMDir /r "$R0\$1"
      ${Else}
        Delete "$R0\$1"
      ${EndIf}
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
  RMDir "$R0"
FunctionEnd

; The launcher keeps the client's previous version and half-finished updates beside the client's
; folder under these names; they are program copies too, and may hold a copy of its data.
Function un.RemoveClient
  StrCpy $R0 "$LOCALAPPDATA\${CLIENT_FOLDER}"
  Call un.ClearClientFolder
  StrCpy $R0 "$LOCALAPPDATA\${CLIENT_FOLDER}_previous"
  Call un.ClearClientFolder
  StrCpy $R0 "$LOCALAPPDATA\${CLIENT_FOLDER}_failed"
  Call un.ClearClientFolder
  StrCpy $R0 "$LOCALAPPDATA\${CLIENT_FOLDER}_backup"
  Call un.ClearClientFolder
  Delete "$LOCALAPPDATA\${CLIENT_FOLDER}_previous.version"
  Delete "$LOCALAPPDATA\${CLIENT_FOLDER}_backup.superseded"

  FindFirst $2 $3 "$LOCALAPPDATA\${CLIENT_FOLDER}_broken_*"
  ${DoWhile} $3 != ""
    StrCpy $R0 "$LOCALAPPDATA\$3"
    Call un.ClearClientFolder
    FindNext $2 $3
  ${Loop}
  FindClose $2

  ; Folders on their way out: the launcher deletes these whole itself.
  FindFirst $2 $3 "$LOCALAPPDATA\${CLIENT_FOLDER}_discard_*"
  ${DoWhile} $3 != ""
    ${If} ${FileExists} "$LOCALAPPDATA\$3\*.*"
      RMDir /r "$LOCALAPPDATA\$3"
    ${EndIf}
    FindNext $2 $3
  ${Loop}
  FindClose $2
FunctionEnd

Section "Uninstall"
  ; The confirmation page leaves time to start either after un.onInit looked.
  !insertmacro REQUIRE_CLOSED "un." "$INSTDIR\${LAUNCHER_EXE}" "${MSG_LAUNCHER_RUNNING}" 'Abort "${MSG_CANCELLED}"'
  !insertmacro REQUIRE_CLOSED "un." "$LOCALAPPDATA\${CLIENT_FOLDER}\${CLIENT_EXE}" "${MSG_CLIENT_RUNNING}" 'Abort "${MSG_CANCELLED}"'
  ; A silent uninstall shows no confirmation page.
  ${If} $DeleteData == ""
    Call un.ChooseDataRemoval
  ${EndIf}

  Delete "$DESKTOP\${SHORTCUT_NAME}.lnk"
  Delete "$SMPROGRAMS\${SHORTCUT_NAME}.lnk"
  ; The whole folder is the launcher's: its files, config.json, logs\, temp\ and this uninstaller.
  RMDir /r "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  Call un.RemoveClient
SectionEnd
