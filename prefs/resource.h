// Resource numbers of the preferences page's dialog. Shared by the template (kavu_page.rc), the page's
// code and the learning mode, which addresses the learn buttons by these ids.
#pragma once

#define IDD_KAVU_PAGE 102

#define IDC_ENABLED 1003
#define IDC_PORT 1004
#define IDC_BAUDRATE 1005
#define IDC_DATABITS 1006
#define IDC_PARITY 1007
#define IDC_STOPBITS 1008
#define IDC_HANDSHAKE 1009
#define IDC_INITSTRING 1010
#define IDC_LEARN_PLAY 1011
#define IDC_LEARN_PAUSE 1012
#define IDC_LEARN_STOP 1013
#define IDC_LEARN_PREVIOUS 1014
#define IDC_LEARN_NEXT 1015
#define IDC_LEARN_NEXT_RANDOM 1016
#define IDC_LEARN_VOLUME_UP 1017
#define IDC_LEARN_VOLUME_DOWN 1018
#define IDC_LEARN_MUTE 1019
#define IDC_DTR 1020
#define IDC_RTS 1021
#define IDC_LEARN_GROUP 1022
#define IDC_CODELENGTH 1023
#define IDC_STARTUPDELAY 1024
#define IDC_COMMANDDELAY 1025
#define IDC_LEARN_FORWARD 1026
#define IDC_LEARN_BACKWARD 1027
#define IDC_WEB_ADDRESS 1028

// The Buttons page: the user's bindings of remote buttons to any command.
#define IDD_BUTTONS_PAGE 103

#define IDC_BINDINGS 1101
#define IDC_BINDING_REPEATS 1102
#define IDC_BINDING_REMOVE 1103
#define IDC_BINDING_RELEARN 1104
#define IDC_BINDING_COMMAND 1105
#define IDC_BINDING_ADD 1106
#define IDC_BINDING_STATUS 1107
#define IDC_BINDING_ARRIVAL 1108
// The repeating of the binding that Add is about to learn.
#define IDC_BINDING_NEW_REPEATS 1109

// The Receiver page: the system's ports, the search for the receiver and the remembered receiver.
#define IDD_RECEIVER_PAGE 104

#define IDC_RECEIVER_PORTS 1201
#define IDC_RECEIVER_FIND 1202
#define IDC_RECEIVER_USE 1203
#define IDC_RECEIVER_STATUS 1204
#define IDC_RECEIVER_IDENTITY 1205
#define IDC_RECEIVER_FOLLOW 1206
#define IDC_RECEIVER_FORGET 1207
