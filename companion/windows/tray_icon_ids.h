// The icon resources of VelmiraCompanion.exe, for its resource script and its code: the
// application icon, which Explorer shows for the file, and the notification-area icons for the
// radios' state. The images are icons/*.svg, made into .ico files by the build.
#pragma once

#define VELMIRA_ICON_APPLICATION 1
#define VELMIRA_ICON_RADIOS_ON 2
#define VELMIRA_ICON_RADIOS_OFF 3
#define VELMIRA_ICON_RADIOS_BLOCKED 4
