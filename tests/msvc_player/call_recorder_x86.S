// x86 only. Calls a thiscall operation the way Microsoft's compiler does (this in ECX, the arguments
// pushed right to left, the callee pops them) and records what a caller that follows Microsoft's
// rules relies on: ESP after the call, EAX and EDX, and the callee-saved EBX, ESI, EDI, which are
// loaded with known values before the call. The record survives a callee that breaks the rules:
// ESP and EBP are restored from values kept in memory.
//
//   uintptr_t msvc_player_call_recorded(void* function, void* self, const uint32_t* args, uint32_t words)
//   (C calling convention; the result is EAX; the record is msvc_player_call_record)

    .intel_syntax noprefix
    .text
    .globl _msvc_player_call_recorded
_msvc_player_call_recorded:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    mov dword ptr [_msvc_player_saved_ebp], ebp
    mov ecx, dword ptr [ebp + 20]       // words
    mov esi, dword ptr [ebp + 16]       // args
1:  test ecx, ecx
    jz 2f
    dec ecx
    push dword ptr [esi + 4 * ecx]
    jmp 1b
2:  mov eax, dword ptr [ebp + 8]        // function
    mov ecx, dword ptr [ebp + 12]       // this
    mov ebx, 0x0B0B0B0B
    mov esi, 0x5E5E5E5E
    mov edi, 0xD1D1D1D1
    mov dword ptr [_msvc_player_call_record + 0], esp
    call eax
    mov dword ptr [_msvc_player_call_record + 4], esp
    mov dword ptr [_msvc_player_call_record + 8], eax
    mov dword ptr [_msvc_player_call_record + 12], edx
    mov dword ptr [_msvc_player_call_record + 16], ebx
    mov dword ptr [_msvc_player_call_record + 20], esi
    mov dword ptr [_msvc_player_call_record + 24], edi
    mov dword ptr [_msvc_player_call_record + 28], ebp
    mov ebp, dword ptr [_msvc_player_saved_ebp]
    lea esp, [ebp - 12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

    .bss
    .p2align 2
_msvc_player_saved_ebp:
    .long 0
