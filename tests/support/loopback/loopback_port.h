#pragma once

// A port of 127.0.0.1 that nothing listens on now, for a peer the test starts a moment later;
// 0 when none could be had (nothing accepts there, so the peer reports itself not ready).
int freeLoopbackPort();

// Whether something accepts a connection on 127.0.0.1 at `port` now.
bool acceptsOnLoopback(int port);
