// The Windows layer beneath "SoundPlugin" fills the back ends' table of system calls,
// hostSoundDriver: the multimedia waveOut/waveIn functions, DirectSound and DirectSoundCapture
// through COM, and the kernel's mutexes, events and threads.
#pragma once
#include "plugins/SoundPlugin/soundDriver.h"
