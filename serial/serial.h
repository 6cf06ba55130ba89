// Serial port services over the Win32 communications functions.
//
//   CSerial       port.h          the port: probe, open, line and flow-control setup, write, read, close.
//   CSerialEx     listener.h      adds a listener thread, the only reader of the open port: it reads what
//                                 arrives into a bounded buffer, from which Read hands the bytes out, and
//                                 reports each arrival.
//   CSerialWnd    window_port.h   the listener posts one window message per arrival.
//   CSerialProbe  probe.h         waits, off the caller's thread, for a device to become openable again.
//   CSerialScan   scan.h          probes several devices at once, off the caller's thread.
//   CSerialSearch search.h        sends the init string to several ports, eight at a time, off the
//                                 caller's thread, and tells which answered "OK".
// Each thread's code, and the rules it keeps, is in the file of its class; threads.h has what they
// share.
//
// Every operation but the probe returns a Win32 error code: 0 for success, ERROR_INVALID_HANDLE when
// no port is open. Nothing here knows about the receiver or the player, and nothing throws.
//
// Threads: one thread owns a port object (the component's main thread) and is the only one that
// calls Open, Setup, SetupHandshaking, Write, Read, Close, SetPortLostMessage, GetCommHandle and
// IsOpen, never two at once. The listener thread only reads the port, asks for its line errors and
// calls OnEvent/OnPortLost. CheckPort and DevicePath may be called from any thread. A CSerialProbe or
// CSerialScan belongs to one thread too, which makes all its calls.
//
// The library may be unloaded while a port is open (a player that never stops the component): the
// listener (and every probing thread) holds a reference to the module it runs in and leaves with
// FreeLibraryAndExitThread, so its code stays loaded for as long as it runs, and destroying a port
// object never waits for a thread (it happens in the library's detach, under the loader lock). Close
// waits, but only so long.
//
// The same code runs on Windows and under Wine, whose serial functions differ in a few places; each
// difference is handled where it matters, in the file of the class that meets it.
#pragma once
#include "serial/listener.h"
#include "serial/port.h"
#include "serial/probe.h"
#include "serial/scan.h"
#include "serial/search.h"
#include "serial/window_port.h"
