; The Windows installer: a per-user installation of Velko, built by Debian's makensis as a 64-bit
; program (the application is one), by make_installer.cmake:
;
;   makensis -DVERSION=0.1.1 -DEXECUTABLE=velko-desktop.exe -DLOADER=WebView2Loader.dll
;            -DICON=icon.ico -DOUTPUT=velko-desktop-0.1.1-setup.exe
;            [-DSIGNER=sign.sh -DSIGN_CERT=cert.pem -DSIGN_KEY=key.pem] velko.nsi
;
; It installs into the user's own programs folder (no administrator rights), registers the velko:
; scheme and an uninstaller under HKCU, and makes a start-menu shortcut carrying the application
; identifier, so that Windows shows the application's notifications under its name and icon.
; The executable it is given carries the installer marker "nsis" already (mark_installer.py).
;
; Run over an installed copy it upgrades it in place; the user's data (under %APPDATA% and
; %LOCALAPPDATA%, never in the installation folder) stays. A running Velko, which lives in the
; tray and so nearly always runs, is asked to quit first and started again afterwards. The
; uninstaller leaves the user's data unless asked to remove it (its page, or /REMOVEDATA).
Target amd64-unicode
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define PRODUCT "Velko"
!define APP_ID "app.velko.desktop"
!define COMPANY "Velko Labs Ltd"
!define EXE_NAME "velko-desktop.exe"
!define SCHEME "velko"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The Evergreen WebView2 Runtime's client id, under which Microsoft documents its version value "pv".
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; The running instance's receiver and its request to quit (shell/platform/win32/instance.h).
!define RECEIVER_CLASS "${APP_ID}.instance-receiver"
!define QUIT_TAG 0x53495131
; How long a running Velko has to end once asked, in milliseconds.
!define QUIT_WAIT 20000

; The installer, its uninstaller and the files they carry are signed when the build has a
; certificate (make_installer.cmake signs the files before they are packed).
!ifdef SIGNER
  !finalize '"${SIGNER}" "${SIGN_CERT}" "${SIGN_KEY}" "%1"' = 0
  !uninstfinalize '"${SIGNER}" "${SIGN_CERT}" "${SIGN_KEY}" "%1"' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUTPUT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 ${COMPANY}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage components
UninstPage instfiles

Var WasRunning

; Whether the runtime is there, per machine or per user: a "pv" that is neither empty nor 0.0.0.0.
; A 64-bit Windows keeps the runtime's per-machine key in the 32-bit view (WOW6432Node).
Function WebView2Installed
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  SetRegView lastused
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

; Sets the shortcut's System.AppUserModel.ID through its property store (IShellLinkW,
; IPersistFile and IPropertyStore by their vtable slots).
Function SetShortcutAppId
  Pop $R0  ; the shortcut
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r0'
  ${If} $0 = 0
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i .r0'
    ${If} $0 = 0
      System::Call '$2->5(w R0, i 2) i .r0'  ; IPersistFile::Load, read and write
      System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r3) i .r0'
      ${If} $0 = 0
        System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r4'  ; PKEY_AppUserModel_ID
        System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, w "${APP_ID}", p 0) p .r5'     ; PROPVARIANT VT_LPWSTR
        System::Call '$3->6(p r4, p r5) i .r0'  ; IPropertyStore::SetValue
        System::Call '$3->7() i .r0'            ; IPropertyStore::Commit
        System::Call '$2->6(p 0, i 1) i .r0'    ; IPersistFile::Save
        System::Free $4
        System::Free $5
        System::Call '$3->2()'
      ${EndIf}
      System::Call '$2->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
FunctionEnd

; A running Velko's files cannot be replaced or removed: it is asked to quit through its
; running-instance channel (it writes its window state, takes its tray icon away and ends, as on
; "Quit Velko"), and its process is waited for. One that does not end leaves the choice to the
; user; a silent run gives up. $WasRunning tells whether one ran.
!macro QUIT_RUNNING_VELKO prefix
Function ${prefix}QuitRunningVelko
  StrCpy $WasRunning 0
  ask:
  System::Call 'user32::FindWindowExW(p -3, p 0, w "${RECEIVER_CLASS}", p 0) p .r0'  ; HWND_MESSAGE
  StrCmp $0 0 done
  StrCpy $WasRunning 1
  DetailPrint "Asking the running ${PRODUCT} to quit"
  System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
  System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2'  ; SYNCHRONIZE
  System::Call '*(p ${QUIT_TAG}, i 0, i 0, p 0) p .r3'                   ; COPYDATASTRUCT
  System::Call 'user32::SendMessageTimeoutW(p r0, i 0x4A, p 0, p r3, i 3, i 5000, *p .r4)'  ; WM_COPYDATA
  System::Free $3
  StrCmp $2 0 check
  System::Call 'kernel32::WaitForSingleObject(p r2, i ${QUIT_WAIT})'
  System::Call 'kernel32::CloseHandle(p r2)'
  check:
  System::Call 'user32::FindWindowExW(p -3, p 0, w "${RECEIVER_CLASS}", p 0) p .r0'
  StrCmp $0 0 done
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running. Quit it from its icon in the notification area, then choose Retry." /SD IDCANCEL IDRETRY ask
  Abort "${PRODUCT} is still running."
  done:
FunctionEnd
!macroend
!insertmacro QUIT_RUNNING_VELKO ""
!insertmacro QUIT_RUNNING_VELKO "un."

Section "Install"
  Call WebView2Installed
  ${If} $0 == ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Install the Evergreen WebView2 Runtime from Microsoft, then start ${PRODUCT}." /SD IDOK
  ${EndIf}

  Call QuitRunningVelko
  SetOutPath "$INSTDIR"
  File "/oname=${EXE_NAME}" "${EXECUTABLE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The velko: scheme: the link is the only argument after the executable's path.
  WriteRegStr HKCU "Software\Classes\${SCHEME}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "Software\Classes\${SCHEME}" "URL Protocol" ""
  WriteRegStr HKCU "Software\Classes\${SCHEME}\DefaultIcon" "" '"$INSTDIR\${EXE_NAME}",0'
  WriteRegStr HKCU "Software\Classes\${SCHEME}\shell\open\command" "" '"$INSTDIR\${EXE_NAME}" "%1"'

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0
  Push "$SMPROGRAMS\${PRODUCT}.lnk"
  Call SetShortcutAppId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE_NAME}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; The copy that ran before the upgrade runs again.
  ${If} $WasRunning = 1
    Exec '"$INSTDIR\${EXE_NAME}"'
  ${EndIf}
SectionEnd

Section "un.${PRODUCT}" UninstallProgram
  SectionIn RO
  Call un.QuitRunningVelko
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "Software\Classes\${SCHEME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

; The user's data: the window state and settings (%APPDATA%) and the web view's profile, with the
; back office's sign-in and storage (%LOCALAPPDATA%). Kept unless chosen here or /REMOVEDATA.
Section /o "un.Your ${PRODUCT} data (sign-in, settings, window position)" UninstallData
  RMDir /r "$APPDATA\${APP_ID}"
  RMDir /r "$LOCALAPPDATA\${APP_ID}"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${UninstallData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
