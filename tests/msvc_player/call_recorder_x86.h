// x86 only: the call by Microsoft's rules with the registers recorded (call_recorder_x86.S).
#pragma once

struct call_record {
    unsigned esp_before;  // right before the call instruction, the arguments pushed
    unsigned esp_after;
    unsigned eax;
    unsigned edx;
    unsigned ebx;
    unsigned esi;
    unsigned edi;
    unsigned ebp;
};

extern "C" {
// Calls function with this in ECX and words arguments pushed; the result is EAX.
unsigned __cdecl msvc_player_call_recorded(void* function, void* self, const unsigned* args, unsigned words);
extern call_record msvc_player_call_record;
}
