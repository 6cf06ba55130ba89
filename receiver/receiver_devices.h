// The receiver's device behind its port: learned when the receiver answers, followed to another port
// name when the configured one is not there, and watched for arrivals and removals. Runs on the
// receiver window, like the port connection.
#pragma once
#include "serial/probe.h"

#include <windows.h>

// Posted by a listing of the system's ports when it is done; lParam is the listing's number.
constexpr UINT WM_KAVU_DEVICES = WM_APP + 7;

// The receiver answered the init string on the open port: the device behind it is listed off the main
// thread and, when it is a device of the Ports class, remembered (handle_device_listing).
void receiver_answered();
// The configured port is not there (its open found no such device): when following is on and the
// remembered device is present under another name, that port is stored and opened once the listing
// is done. Nothing is followed for a port chosen by hand since.
void follow_after_failed_open(const wchar_t* configured);
void handle_device_listing(LPARAM number);

// The probing of a lost port looks for the remembered device under another name too, each time the
// configured port is not there, listing the ports itself on its own thread. Returns the probe that
// the probing numbered probing runs instead of probe.
CSerialProbe::Probe arm_follow_probe(LPARAM probing, const wchar_t* configured, CSerialProbe::Probe probe);
// After the probing's message: when it found the receiver under another name, says so on the console,
// stores that name as the port and returns true; the caller then opens it.
bool take_followed_port(LPARAM probing);

// What is known of the device behind the open port, for matching a removal; forgotten at the close.
void note_open_port_device(const wchar_t* port);
void forget_open_port_device();

// Device interface notifications of COM ports on the receiver window (RegisterDeviceNotificationW).
// Started with the receiver window; stopped at quit and when the window is destroyed.
void start_device_watch();
void stop_device_watch();
// WM_DEVICECHANGE: whether it tells the removal of the open port's device (the caller takes the loss).
// An arrival while the port is lost probes at once.
bool handle_device_change(WPARAM event, LPARAM data);
