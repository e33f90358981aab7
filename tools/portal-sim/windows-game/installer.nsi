; SPDX-License-Identifier: GPL-3.0-or-later
; Installer of the portal simulator's sample Windows game: installs game.exe and its icon and
; registers them where the client looks for an installed game, in one of the shapes that real
; installers write. The build passes GAME_ID, GAME_VERSION, TARGET (amd64-unicode or
; x86-unicode), GAME_EXE, ICON_BMP, OUT_FILE, INSTALL_DIR and SHAPE:
;   plain    GamePath, Version and GameIcon as plain strings
;   quoted   GamePath quoted with an argument after it, GameIcon the program's own icon by index
;   expand   GamePath and GameIcon as expandable strings under %ProgramFiles%
;   dword    Version as a number
;   exeicon  GameIcon the program itself
;   crash    GamePath quoted with "-crash", so that the game fails at once
;   fail     nothing registered, and the installer ends with exit code 2
Unicode true
Target ${TARGET}
SilentInstall silent
RequestExecutionLevel user
Name "云海远征"
OutFile "${OUT_FILE}"
; A Chinese folder name, so that a Windows path outside ASCII reaches the client's path mapping.
InstallDir "${INSTALL_DIR}"

!define KEY "Software\VivUv\InstalledGame\${GAME_ID}"

Section
  !if "${SHAPE}" == "fail"
    SetErrorLevel 2
    Quit
  !endif
  SetOutPath "$INSTDIR"
  File "/oname=game.exe" "${GAME_EXE}"
  File "/oname=icon.bmp" "${ICON_BMP}"
  !if "${SHAPE}" == "quoted"
    WriteRegStr HKCU "${KEY}" "GamePath" '"$INSTDIR\game.exe" -windowed'
    WriteRegStr HKCU "${KEY}" "GameIcon" '"$INSTDIR\game.exe",0'
  !else if "${SHAPE}" == "crash"
    WriteRegStr HKCU "${KEY}" "GamePath" '"$INSTDIR\game.exe" -crash'
    WriteRegStr HKCU "${KEY}" "GameIcon" "$INSTDIR\icon.bmp"
  !else if "${SHAPE}" == "expand"
    WriteRegExpandStr HKCU "${KEY}" "GamePath" "%ProgramFiles%\云海远征${GAME_ID}\game.exe"
    WriteRegExpandStr HKCU "${KEY}" "GameIcon" "%ProgramFiles%\云海远征${GAME_ID}\icon.bmp"
  !else if "${SHAPE}" == "exeicon"
    WriteRegStr HKCU "${KEY}" "GamePath" "$INSTDIR\game.exe"
    WriteRegStr HKCU "${KEY}" "GameIcon" "$INSTDIR\game.exe"
  !else
    WriteRegStr HKCU "${KEY}" "GamePath" "$INSTDIR\game.exe"
    WriteRegStr HKCU "${KEY}" "GameIcon" "$INSTDIR\icon.bmp"
  !endif
  !if "${SHAPE}" == "dword"
    WriteRegDWORD HKCU "${KEY}" "Version" ${GAME_VERSION}
  !else
    WriteRegStr HKCU "${KEY}" "Version" "${GAME_VERSION}"
  !endif
SectionEnd
