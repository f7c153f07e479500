// The three descriptions of the host (hardware, operating system, display) that go into every
// crash report and that the image reads as attributes 10001-10003. Built once, at the start.
#pragma once

extern "C" {

extern const char* hardwareReport;
extern const char* operatingSystemReport;
extern const char* displayReport;

// Called first thing in WinMain, before the command line is known: it opens no box, whatever
// fails becomes a line of the report.
void gatherSystemReports(void);

}  // extern "C"
