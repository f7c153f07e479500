// The two watcher threads of a socket record (their bodies; startWatchers starts them).
#pragma once

void readWatcher(void* record);
void writeWatcher(void* record);
