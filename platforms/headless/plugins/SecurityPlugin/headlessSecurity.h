// The POSIX twin of the Windows layer beneath "SecurityPlugin": it fills hostSecurity for the
// headless host. It has no preferences file and no registry, and nobody to answer a question.
#pragma once
#include "plugins/SecurityPlugin/sandbox.h"
