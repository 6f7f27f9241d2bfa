#pragma once

#include <curl/curl.h>

// Whether the far end of a connected socket has the address `text` (IPv4 or IPv6, an IPv4
// address written as v4-mapped IPv6 being the same). Sockets differ by platform.
bool IsPeerAt(curl_socket_t socket, const char* text);
