#include "config/silverlight_menu.h"

CSilverlightMenu g_Config;
