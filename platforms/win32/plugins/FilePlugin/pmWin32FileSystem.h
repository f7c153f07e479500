// The Windows layer beneath "FilePlugin" fills the module's table of system calls, hostFileSystem.
#pragma once
#include "plugins/FilePlugin/fileSystem.h"
