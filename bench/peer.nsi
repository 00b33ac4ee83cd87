; A peer installer for the benchmark: the same job as Rolva-Setup.exe, done by
; an NSIS per-user installer (program and uninstaller in
; %LOCALAPPDATA%\Programs\Rolva, two Start-menu and two desktop links, the
; same uninstall and App Paths values, /S for silent runs).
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

Section "Rolva"
  SetShellVarContext current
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
