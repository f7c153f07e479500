// The POSIX twin of the Windows layer beneath "SoundPlugin": real mutexes, events and threads, and
// no sound device (every open fails as on a machine without one). Tests reuse its thread and
// event calls under a driver of their own.
#pragma once
#include "plugins/SoundPlugin/soundDriver.h"
