; A peer installer for the benchmark: the same job as Rolva-Setup.exe, done by
; an NSIS per-user installer (program and uninstaller in
; %LOCALAPPDATA%\Programs\Rolva, two Start-menu and two desktop links, the
; same uninstall and App Paths values, /S for silent runs). Like
; Rolva-Setup, install and uninstall first ask a running copy of the program
; (and of its console) to close and wait for its process before anything is
; written or removed.
;   makensis -X"SetCompressor /SOLID lzma" -DPAYLOAD=Rolva.exe -DOUTFILE=peer.exe peer.nsi
Unicode true
Target amd64-unicode
RequestExecutionLevel user
Name "Rolva"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Rolva"
SilentInstall normal
ShowInstDetails nevershow
XPStyle on

!define UKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Rolva"
!define AKEY "Software\Microsoft\Windows\CurrentVersion\App Paths\Rolva.exe"

Page directory
Page instfiles

; Posts WM_CLOSE to the first window of the class on the stack and waits up
; to 10 s for its process to end.
!macro CLOSE_APP_FUNCTION PREFIX
Function ${PREFIX}CloseApp
  Exch $R0
  Push $0
  Push $1
  Push $2
  FindWindow $0 "$R0"
  StrCmp $0 0 done
  System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
  System::Call 'user32::PostMessageW(p r0, i 0x0010, p 0, p 0) i .r2'
  StrCmp $2 0 done
  System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2'
  StrCmp $2 0 done
  System::Call 'kernel32::WaitForSingleObject(p r2, i 10000)'
  System::Call 'kernel32::CloseHandle(p r2)'
done:
  Pop $2
  Pop $1
  Pop $0
  Pop $R0
FunctionEnd
!macroend
!insertmacro CLOSE_APP_FUNCTION ""
!insertmacro CLOSE_APP_FUNCTION "un."

Section "Rolva"
  SetShellVarContext current
  Push "RolvaAppWindow"
  Call CloseApp
  Push "RolvaAdminWindow"
  Call CloseApp
  SetOutPath "$INSTDIR"
  File "/oname=Rolva.exe" "${PAYLOAD}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Rolva.lnk" "$INSTDIR\Rolva.exe" "" "$INSTDIR\Rolva.exe" 0
  CreateShortCut "$SMPROGRAMS\Rolva — Админка.lnk" "$INSTDIR\Rolva.exe" "--admin" "$INSTDIR\Rolva.exe" 1
  CreateShortCut "$DESKTOP\Rolva.lnk" "$INSTDIR\Rolva.exe" "" "$INSTDIR\Rolva.exe" 0
  CreateShortCut "$DESKTOP\Rolva — Админка.lnk" "$INSTDIR\Rolva.exe" "--admin" "$INSTDIR\Rolva.exe" 1
  WriteRegStr HKCU "${UKEY}" "DisplayName" "Rolva"
  WriteRegStr HKCU "${UKEY}" "Publisher" "Rolva"
  WriteRegStr HKCU "${UKEY}" "DisplayVersion" "1.0.0"
  WriteRegStr HKCU "${UKEY}" "DisplayIcon" '"$INSTDIR\Rolva.exe",0'
  WriteRegStr HKCU "${UKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UKEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /uninstall'
  WriteRegStr HKCU "${UKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /uninstall /S'
  WriteRegStr HKCU "${UKEY}" "InstallDate" "20260101"
  WriteRegDWORD HKCU "${UKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UKEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UKEY}" "EstimatedSize" 6410
  WriteRegStr HKCU "${AKEY}" "" "$INSTDIR\Rolva.exe"
  WriteRegStr HKCU "${AKEY}" "Path" "$INSTDIR"
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Push "RolvaAppWindow"
  Call un.CloseApp
  Push "RolvaAdminWindow"
  Call un.CloseApp
  Delete "$SMPROGRAMS\Rolva.lnk"
  Delete "$SMPROGRAMS\Rolva — Админка.lnk"
  Delete "$DESKTOP\Rolva.lnk"
  Delete "$DESKTOP\Rolva — Админка.lnk"
  DeleteRegKey HKCU "${AKEY}"
  DeleteRegKey HKCU "${UKEY}"
  Delete "$INSTDIR\Rolva.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
