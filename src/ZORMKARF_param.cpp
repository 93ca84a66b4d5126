#include "ZORMKARF_param.h"
#include <strings.h>
bool valueIs(const char* value, const char* word) { return strcasecmp(value, word) == 0; }
bool chatterAllows(Chatter) { return false; }
int ReadParam(int, char**) { return 1; }
int displayParam(log4cpp::Category&) { return 0; }
