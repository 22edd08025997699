// The transport's own numbers: operation codes of completion packets,
// control codes of kind-1 messages, timer ids and the results of the socket
// layer that are not Windows codes.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

// Operations posted to the completion port.
constexpr uint32_t OP_RECEIVE = 1;
constexpr uint32_t OP_SEND = 2;
constexpr uint32_t OP_ACCEPT = 8;
constexpr uint32_t OP_CONNECT_CHECK = 16;
constexpr uint32_t OP_CLOSE = 32;
constexpr uint32_t OP_TIMEOUT = 256;

// Control codes (kind-1 messages, made inside the process only).
constexpr uint16_t CONTROL_CLOSED = 1;     // the socket is closed; body {int32 state before the close}
constexpr uint16_t CONTROL_CLOSE = 2;      // close requested
constexpr uint16_t CONTROL_ACCEPTED = 3;   // connection accepted
constexpr uint16_t CONTROL_CONNECTED = 4;  // connection established
constexpr uint16_t CONTROL_CLOSE_NOW = 5;  // close at once
constexpr uint16_t CONTROL_TIMER = 6;      // body {uint32 timerId, uint32 periodMs}

// Timer ids.
constexpr uint32_t TIMER_EXPIRY = 1;        // request expiry, every 6000 ms
constexpr uint32_t TIMER_IDLE = 2;          // idle limits and keep-alive, every 60000 ms
constexpr uint32_t TIMER_CONNECT_POLL = 4;  // connect check, every 20 ms
constexpr uint32_t TIMER_EXPIRY_PERIOD = 6000;
constexpr uint32_t TIMER_IDLE_PERIOD = 60000;
constexpr uint32_t TIMER_CONNECT_POLL_PERIOD = 20;

// Results of the socket layer.
constexpr HRESULT WIRE_NOT_SENT = -513;        // the system would not take the message after every retry
constexpr HRESULT WIRE_OVER_WINDOW = -514;     // the send backlog stays over the window
constexpr HRESULT WIRE_OVER_BUDGET = -515;     // the process's unsent budget, or this connection's share, is taken
constexpr HRESULT WIRE_RECEIVE_FAILED = -519;  // a receive could not be posted
constexpr HRESULT WIRE_NO_PORT = -524;         // no completion port: the worker ends
constexpr HRESULT WIRE_SEND_NOT_CONNECTED = 1; // not connected (yet): nothing sent

// Socket states of the socket layer.
constexpr int32_t SOCKET_STATE_NONE = 0;
constexpr int32_t SOCKET_STATE_CREATED = 1;
constexpr int32_t SOCKET_STATE_ACCEPTING = 2;
constexpr int32_t SOCKET_STATE_CONNECTING = 3;
constexpr int32_t SOCKET_STATE_CONNECTED = 4;
constexpr int32_t SOCKET_STATE_ACCEPTED = 5;
constexpr int32_t SOCKET_STATE_CLOSED = 6;

// Connect limits and the send window.
constexpr uint32_t CONNECT_LIMIT_MS = 3000;
constexpr uint32_t SEND_WINDOW = 1048576;
constexpr uint16_t SEND_OVER_WINDOW_LIMIT = 10;
constexpr int SEND_ATTEMPTS = 100;
constexpr uint32_t SEND_RETRY_PAUSE_MS = 50;

// Each address area of an accept buffer (the message's own storage holds
// both).
constexpr uint32_t kAcceptAddressArea = 64;

// Connection directions.
constexpr int32_t DIRECTION_CONNECTED = 0;
constexpr int32_t DIRECTION_ACCEPTED = 1;
