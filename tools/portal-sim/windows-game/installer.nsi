; SPDX-License-Identifier: GPL-3.0-or-later
; Installer of the portal simulator's sample Windows game: installs game.exe and its icon and
; registers them where the client looks for an installed game. The build passes GAME_ID,
; GAME_VERSION, TARGET (amd64-unicode or x86-unicode), GAME_EXE, ICON_BMP and OUT_FILE.
Unicode true
Target ${TARGET}
SilentInstall silent
RequestExecutionLevel user
Name "云海远征"
OutFile "${OUT_FILE}"
; A Chinese folder name, so that a Windows path outside ASCII reaches the client's path mapping.
InstallDir "C:\Games\云海远征"

Section
  SetOutPath "$INSTDIR"
  File "/oname=game.exe" "${GAME_EXE}"
  File "/oname=icon.bmp" "${ICON_BMP}"
  WriteRegStr HKCU "Software\VivUv\InstalledGame\${GAME_ID}" "GamePath" "$INSTDIR\game.exe"
  WriteRegStr HKCU "Software\VivUv\InstalledGame\${GAME_ID}" "Version" "${GAME_VERSION}"
  WriteRegStr HKCU "Software\VivUv\InstalledGame\${GAME_ID}" "GameIcon" "$INSTDIR\icon.bmp"
SectionEnd
