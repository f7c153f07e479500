// The POSIX twin of the Windows layer beneath "FilePlugin": it fills hostFileSystem for the
// headless host, so that the module's primitives run natively (and under the sanitizers).
#pragma once
#include "plugins/FilePlugin/fileSystem.h"
