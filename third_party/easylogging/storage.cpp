// The logger's process-wide storage lives in exactly one translation unit.
#include <easylogging++.h>

INITIALIZE_EASYLOGGINGPP
