// The window's X connection. Xlib ends the process (message, exit code 1)
// when the X server goes away; watched, the loss raises the break instead,
// and the program ends its own way, with its notice.
#pragma once

struct SDL_Window;

// Takes over Xlib's handlers of a lost connection for the window's display
// (nothing on other video drivers, or with an Xlib older than 1.7, which
// cannot return from the loss).
void x11_watch_connection(SDL_Window* window);
// True once the connection is gone: nothing may be drawn or asked of it.
bool x11_connection_lost();
