// The launcher's log: one easylogging++ logger "default" writing to the data folder and to stdout.
// Include this header (not easylogging++.h) so wide text can be streamed into log lines as UTF-8.
#pragma once

#include <easylogging++.h>
