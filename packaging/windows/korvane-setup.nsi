; KorvaneSetup.exe: installs the companion for the current user only, without administrator
; rights, into %LOCALAPPDATA%\Programs\Korvane, with a Start menu shortcut and an entry in the
; user's list of installed apps. The uninstaller also removes what the companion itself wrote:
; its start-at-login records and, unless the user keeps it, the web view's data (the link to the
; account).
;
; Defines from packaging/windows/CMakeLists.txt: BIN (folder of korvane.exe and, once the build
; has one, WebView2Loader.dll), OUTFILE, ICON, PRODUCT, VERSION (a.b.c.0), PUBLISHER,
; DESCRIPTION, TRAY_CLASS and QUIT_COMMAND (how a running companion is asked to quit),
; MANIFESTS (folder of the browser extension's native messaging manifests) and BRIDGE_NAME (the
; name they give the bridge, from data/browser-extension.json).

Unicode true
; A 64-bit setup for a 64-bit program: it sees the registry as the companion does, with no
; redirection of HKLM\SOFTWARE to its 32-bit view.
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVAL_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The Evergreen WebView2 Runtime's client key (Microsoft's documented way to detect it).
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; Where the companion's web view keeps its storage: the sign-in and the device id.
!define LINK_DATA "$LOCALAPPDATA\${PRODUCT}"
!define EXE "korvane.exe"
!define LOADER "WebView2Loader.dll"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "© 2026 ${PUBLISHER}. All rights reserved."
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"

; Ends every companion started from $INSTDIR: first as the tray menu's Quit does, then, for
; one that has not ended 5 s later, by force, since its files are about to be replaced or
; removed. Companions started from elsewhere (another copy) are left running.
!macro END_INSTALLED_COMPANIONS un
Function ${un}EndInstalledCompanions
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $0 0
  ${Do}
    ; The next tray window after $0; 0 searches from the first.
    FindWindow $0 "${TRAY_CLASS}" "" 0 $0
    ${If} $0 = 0
      ${ExitDo}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
    ; SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x101001, i 0, i r1) p .r2'
    ${If} $2 P<> 0
      StrCpy $4 ${NSIS_MAX_STRLEN}
      System::Call 'kernel32::QueryFullProcessImageNameW(p r2, i 0, w .r3, *i r4) i .r5'
      ${If} $5 <> 0
      ${AndIf} $3 == "$INSTDIR\${EXE}"
        DetailPrint "Ending the running ${PRODUCT} (process $1)"
        SendMessage $0 ${WM_COMMAND} ${QUIT_COMMAND} 0 /TIMEOUT=2000
        System::Call 'kernel32::WaitForSingleObject(p r2, i 5000) i .r5'
        ${If} $5 <> 0
          System::Call 'kernel32::TerminateProcess(p r2, i 1)'
          System::Call 'kernel32::WaitForSingleObject(p r2, i 5000) i .r5'
        ${EndIf}
        ; Its window is gone with it: search from the first window again.
        ${If} $5 = 0
          StrCpy $0 0
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
  ${Loop}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro END_INSTALLED_COMPANIONS ""
!insertmacro END_INSTALLED_COMPANIONS "un."

; The runtime counts as installed when its client key holds a version ("pv") that is neither
; empty nor 0.0.0.0: machine-wide in the 32-bit view of HKLM, or for the user alone when it was
; installed without elevation. Without it the companion cannot show its window, so the user is
; told and offered Microsoft's download page; a silent install goes on without asking.
Function CheckWebView2Runtime
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    DetailPrint "Microsoft Edge WebView2 Runtime $0 is installed"
    Return
  ${EndIf}
  DetailPrint "Microsoft Edge WebView2 Runtime is missing"
  MessageBox MB_YESNO|MB_ICONINFORMATION \
    "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nOpen Microsoft's download page for the Evergreen runtime now?" \
    /SD IDNO IDNO done
  ExecShell "open" "${WEBVIEW2_PAGE}"
done:
FunctionEnd

Section "Install"
  SetShellVarContext current
  Call EndInstalledCompanions
  SetOutPath "$INSTDIR"
  File "${BIN}/${EXE}"
!if /FileExists "${BIN}/${LOADER}"
  File "${BIN}/${LOADER}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "${DESCRIPTION}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; Kilobytes, as the list of installed apps reads it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call CheckWebView2Runtime
SectionEnd

; The web view's own processes outlive the companion by a moment and hold files in its data
; folder until they have ended, and a file in use is not deleted: so the folder is removed
; again, every half second for up to 10 s, until nothing of it is left.
Function un.RemoveLinkData
  Push $0
  StrCpy $0 0
  ${Do}
    RMDir /r "${LINK_DATA}"
    ${IfNot} ${FileExists} "${LINK_DATA}\*.*"
      ${ExitDo}
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 >= 20
      DetailPrint "${LINK_DATA} is still in use; remove it once ${PRODUCT} has ended"
      ${ExitDo}
    ${EndIf}
    Sleep 500
  ${Loop}
  Pop $0
FunctionEnd

;-----------------------------------------------------------------------------------------------
; The browser extension's bridge: the program the browsers start, its native messaging manifests
; beside it, and the registry entries by which each browser finds them (for this user).
!define BRIDGE "korvane-site-bridge.exe"
!macro BRIDGE_KEYS OP
  !insertmacro ${OP} "Software\Google\Chrome\NativeMessagingHosts\${BRIDGE_NAME}" "chromium"
  !insertmacro ${OP} "Software\Chromium\NativeMessagingHosts\${BRIDGE_NAME}" "chromium"
  !insertmacro ${OP} "Software\Microsoft\Edge\NativeMessagingHosts\${BRIDGE_NAME}" "chromium"
  !insertmacro ${OP} "Software\BraveSoftware\Brave-Browser\NativeMessagingHosts\${BRIDGE_NAME}" "chromium"
  !insertmacro ${OP} "Software\Mozilla\NativeMessagingHosts\${BRIDGE_NAME}" "firefox"
!macroend
!macro WRITE_BRIDGE_KEY KEY FAMILY
  WriteRegStr HKCU "${KEY}" "" "$INSTDIR\${BRIDGE_NAME}.${FAMILY}.json"
!macroend
!macro DELETE_BRIDGE_KEY KEY FAMILY
  DeleteRegKey HKCU "${KEY}"
!macroend

Section "Browser extension bridge"
  SetOutPath "$INSTDIR"
  ; A browser may be running the bridge of an earlier install; that copy stays until it ends.
  SetOverwrite try
  File "${BIN}/${BRIDGE}"
  SetOverwrite on
  File "${MANIFESTS}/${BRIDGE_NAME}.chromium.json"
  File "${MANIFESTS}/${BRIDGE_NAME}.firefox.json"
  !insertmacro BRIDGE_KEYS WRITE_BRIDGE_KEY
SectionEnd

; Before the main uninstall section, so that the install folder is empty when it is removed.
Section "un.Browser extension bridge"
  !insertmacro BRIDGE_KEYS DELETE_BRIDGE_KEY
  Delete /REBOOTOK "$INSTDIR\${BRIDGE}"
  Delete "$INSTDIR\${BRIDGE_NAME}.chromium.json"
  Delete "$INSTDIR\${BRIDGE_NAME}.firefox.json"
SectionEnd
;-----------------------------------------------------------------------------------------------

Section "Uninstall"
  SetShellVarContext current
  Call un.EndInstalledCompanions

  ; Only the files this setup put there, so a folder chosen by the user keeps anything else.
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${LOADER}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; Start at login as the companion writes it: machine-wide when it was allowed to, otherwise
  ; for the user, each with its record in that hive's approval list. Without administrator
  ; rights the machine-wide deletions fail, which leaves a machine-wide entry that only an
  ; administrator could have written.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${APPROVAL_KEY}" "${PRODUCT}"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKLM "${APPROVAL_KEY}" "${PRODUCT}"

  ; The link lives in the web view's storage. A silent uninstall removes it: nothing of the
  ; account is left on a computer whose user asked for no questions.
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
    "Keep the link to your Korvane account on this computer?$\r$\n$\r$\nYes keeps it, so that ${PRODUCT} is linked again when you install it later. No removes it." \
    /SD IDNO IDYES keep
  ${If} "$LOCALAPPDATA" != ""
    Call un.RemoveLinkData
  ${EndIf}
keep:
SectionEnd
