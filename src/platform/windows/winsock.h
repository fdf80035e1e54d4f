#pragma once

// Winsock must be started before its first call; once per process.
void startWinsock();
