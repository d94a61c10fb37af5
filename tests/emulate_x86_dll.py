#!/usr/bin/python3
"""Executes the built 32-bit Pavrel.dll instruction by instruction on an emulated i386 CPU, with
this script playing kernel32 and msvcrt: the way to run the real 32-bit binary on a machine that
cannot execute 32-bit code.

It maps the DLL away from its preferred base (so its relocations are applied), runs its TLS
callbacks and entry point for process attach, calls the four natives by their decorated names with
the stdcall convention a 32-bit JVM uses, and runs process detach. It checks what they return,
that each callee removes its own arguments, that EBX, ESI, EDI and EBP survive, that the counter's
frequency is queried exactly once, during attach, and that results do not depend on the caller's
x87 control word.

usage: emulate_x86_dll.py PATH/TO/Pavrel.dll      exits 1 when any check fails
"""
import struct
import sys

import pefile  # Debian's python3-pefile
from unicorn import UC_ARCH_X86, UC_HOOK_CODE, UC_MODE_32, Uc, UcError  # Debian's python3-unicorn
from unicorn.x86_const import (UC_X86_REG_DS, UC_X86_REG_EAX, UC_X86_REG_EBP, UC_X86_REG_EBX,
                               UC_X86_REG_EDI, UC_X86_REG_EDX, UC_X86_REG_EIP, UC_X86_REG_ES,
                               UC_X86_REG_ESI, UC_X86_REG_ESP, UC_X86_REG_FPCW, UC_X86_REG_FS,
                               UC_X86_REG_GDTR, UC_X86_REG_MXCSR, UC_X86_REG_SS)

INT64_MAX = 2**63 - 1
INT64_MIN = -2**63

# The emulated process's memory.
IMAGE_BASE = 0x10000000  # not the DLL's preferred base: the loader must relocate it
STUBS = 0x20000000       # 16 bytes of code per import
RETURN_TRAP = STUBS + 0xFFF0  # calls from the test return here, where emulation stops
HEAP = 0x30000000
HEAP_SIZE = 0x100000
STACK_LIMIT = 0x00100000
STACK_BASE = 0x00200000
TEB = 0x7FFD0000         # the thread's environment block, at FS:0
TLS_SLOTS = TEB + 0x800  # the thread's TLS pointer array, TEB + 0x2C points here
TLS_BLOCK = TEB + 0x900  # the DLL's TLS data, slot 0
PEB = TEB + 0x1000
GDT = TEB + 0x2000
SYSTEM_SIZE = 0x3000
FLAT_DATA_SELECTOR = 1 << 3
TEB_SELECTOR = 2 << 3

DLL_PROCESS_DETACH, DLL_PROCESS_ATTACH = 0, 1
MAX_INSTRUCTIONS = 1_000_000
CALLEE_SAVED = {UC_X86_REG_EBX: 0xB0B0B0B0, UC_X86_REG_ESI: 0x51515151,
                UC_X86_REG_EDI: 0xD1D1D1D1, UC_X86_REG_EBP: 0xEBEBEBEB}
JNI_ENV, JCLASS = 0x0E0E0E0E, 0x0C1A5500  # ignored by the natives, but passed as a JVM would


class EmulationFailure(Exception):
    pass


def u32(value):
    return value & 0xFFFFFFFF


def align(value, alignment=0x1000):
    return (value + alignment - 1) & ~(alignment - 1)


# ---------------------------------------------------------------------------------------------
# Load image: the DLL's sections, relocated to IMAGE_BASE, as the Windows loader would map them.

class Image:
    def __init__(self, path):
        pe = pefile.PE(path)
        pe.relocate_image(IMAGE_BASE)  # also moves the addresses pefile reports below
        self.memory = bytes(pe.get_memory_mapped_image(ImageBase=IMAGE_BASE))
        self.size = align(pe.OPTIONAL_HEADER.SizeOfImage)
        self.entry_point = IMAGE_BASE + pe.OPTIONAL_HEADER.AddressOfEntryPoint
        self.exports = {symbol.name.decode(): IMAGE_BASE + symbol.address
                        for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols}
        self.imports = [(entry.dll.decode().lower(), imported.name.decode(), imported.address)
                        for entry in pe.DIRECTORY_ENTRY_IMPORT for imported in entry.imports]
        tls = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_TLS']]
        (self.tls_start, self.tls_end, self.tls_index_address,
         callbacks, _, _) = struct.unpack_from('<6I', self.memory, tls.VirtualAddress)
        self.tls_callbacks = []
        while callback := self.dword(callbacks + 4 * len(self.tls_callbacks)):
            self.tls_callbacks.append(callback)

    def dword(self, address):
        return struct.unpack_from('<I', self.memory, address - IMAGE_BASE)[0]


# ---------------------------------------------------------------------------------------------
# Fake imports: kernel32 and msvcrt, played by this script. Each import is a stub of guest code
# (a bare `ret`, or `ret N` for stdcall kernel32) that traps into the Python handler first.

class Kernel32:
    """The three calls Pavrel makes, answering what the test chooses and counting the calls."""

    def __init__(self, frequency_result=1, frequency=10_000_000, count=0, tick_count=0):
        self.frequency_result = frequency_result
        self.frequency = frequency
        self.count = count  # None: the read fails and writes nothing
        self.tick_count = tick_count
        self.attaching = False
        self.frequency_queries = {'during attach': 0, 'after attach': 0}
        self.counter_reads = 0
        self.tick_reads = 0


# msvcrt's _initterm(begin, end) calls each non-null function pointer in [begin, end): guest code.
INITTERM = bytes.fromhex(
    '56'          # push esi
    '57'          # push edi
    '8b74240c'    # mov esi, [esp+12]     begin
    '8b7c2410'    # mov edi, [esp+16]     end
    '39fe'        # next: cmp esi, edi
    '730d'        # jae done
    '8b06'        # mov eax, [esi]
    '85c0'        # test eax, eax
    '7402'        # jz skip
    'ffd0'        # call eax
    '83c604'      # skip: add esi, 4
    'ebef'        # jmp next
    '5f'          # done: pop edi
    '5e'          # pop esi
    'c3')         # ret


class EmulatedProcess:
    """One process that has the DLL mapped, its imports faked, and one thread to call it on."""

    def __init__(self, image, kernel32):
        self.image = image
        self.kernel32 = kernel32
        self.uc = Uc(UC_ARCH_X86, UC_MODE_32)
        self.heap_next = HEAP
        self.allocations = {}
        self.failure = None
        self.map_image()
        self.fake_imports()
        self.set_up_thread()

    def map_image(self):
        self.uc.mem_map(IMAGE_BASE, self.image.size)
        self.uc.mem_write(IMAGE_BASE, self.image.memory)

    def fake_imports(self):
        kernel32 = {  # name: (argument count, handler); stdcall: the stub pops the arguments
            'QueryPerformanceFrequency': (1, self.query_performance_frequency),
            'QueryPerformanceCounter': (1, self.query_performance_counter),
            'GetTickCount': (0, self.get_tick_count),
            'InitializeCriticalSection': (1, lambda section: 0),
            'EnterCriticalSection': (1, lambda section: 0),
            'LeaveCriticalSection': (1, lambda section: 0),
            'DeleteCriticalSection': (1, lambda section: 0),
            'TlsGetValue': (1, lambda index: 0),
            'GetLastError': (0, lambda: 0),
            # No libgcc DLL is loaded: the CRT then has no frame tables to register with one.
            'GetModuleHandleA': (1, lambda name: 0),
            'LoadLibraryA': (1, lambda name: 0),
            'GetProcAddress': (2, lambda module, name: 0),
            'FreeLibrary': (1, lambda module: 1),
        }
        msvcrt = {  # name: (argument count, handler); cdecl: the caller pops the arguments
            'malloc': (1, self.malloc),
            'calloc': (2, lambda count, size: self.malloc(count * size)),
            'realloc': (2, self.realloc),
            'free': (1, lambda address: 0),
            '_lock': (1, lambda lock: 0),
            '_unlock': (1, lambda lock: 0),
            'strlen': (1, lambda address: self.read_string(address).index(0)),
            'strncmp': (3, self.strncmp),
        }
        self.handlers = {}
        self.uc.mem_map(STUBS, 0x10000)
        self.uc.mem_map(HEAP, HEAP_SIZE)
        for number, (dll, name, iat_slot) in enumerate(self.image.imports):
            stub = STUBS + 16 * number
            functions = kernel32 if dll == 'kernel32.dll' else msvcrt if dll == 'msvcrt.dll' else {}
            if (dll, name) == ('msvcrt.dll', '_initterm'):
                self.uc.mem_write(stub, INITTERM)
            elif (dll, name) == ('msvcrt.dll', '_iob'):
                stub = self.malloc(3 * 32)  # data, not code: stdin, stdout, stderr, all zero
            else:
                argument_count, handler = functions.get(name, (0, self.unexpected(f'{dll}!{name}')))
                stdcall = dll == 'kernel32.dll'
                self.uc.mem_write(stub, b'\xc2' + struct.pack('<H', 4 * argument_count) if stdcall else b'\xc3')
                self.handlers[stub] = (argument_count, handler)
            self.uc.mem_write(iat_slot, struct.pack('<I', stub))
        self.uc.mem_write(RETURN_TRAP, b'\xf4')  # hlt: never executed, emulation stops first
        self.uc.hook_add(UC_HOOK_CODE, self.on_import_call, begin=STUBS, end=STUBS + 16 * len(self.image.imports))

    def on_import_call(self, uc, address, size, _):
        if address not in self.handlers:
            return  # inside _initterm's guest code
        argument_count, handler = self.handlers[address]
        esp = uc.reg_read(UC_X86_REG_ESP)
        arguments = struct.unpack('<%dI' % argument_count, uc.mem_read(esp + 4, 4 * argument_count))
        try:
            uc.reg_write(UC_X86_REG_EAX, u32(handler(*arguments)))
        except EmulationFailure as failure:
            self.failure = failure
            uc.emu_stop()

    def unexpected(self, name):
        def handler(*_):
            raise EmulationFailure(f'unexpected call to {name}')
        return handler

    def query_performance_frequency(self, frequency_address):
        k = self.kernel32
        k.frequency_queries['during attach' if k.attaching else 'after attach'] += 1
        if k.frequency_result:
            self.uc.mem_write(frequency_address, struct.pack('<q', k.frequency))
        return k.frequency_result

    def query_performance_counter(self, count_address):
        self.kernel32.counter_reads += 1
        if self.kernel32.count is None:
            return 0
        self.uc.mem_write(count_address, struct.pack('<q', self.kernel32.count))
        return 1

    def get_tick_count(self):
        self.kernel32.tick_reads += 1
        return self.kernel32.tick_count

    def malloc(self, size):
        address = self.heap_next
        self.heap_next += align(max(size, 1), 16)
        if self.heap_next > HEAP + HEAP_SIZE:
            raise EmulationFailure('emulated heap exhausted')
        self.allocations[address] = size
        return address

    def realloc(self, address, size):
        moved = self.malloc(size)
        if address:
            self.uc.mem_write(moved, bytes(self.uc.mem_read(address, min(size, self.allocations[address]))))
        return moved

    def read_string(self, address, limit=4096):
        return bytes(self.uc.mem_read(address, limit))

    def strncmp(self, first, second, count):
        a = self.read_string(first, count).split(b'\0')[0]
        b = self.read_string(second, count).split(b'\0')[0]
        return (a > b) - (a < b)

    # -----------------------------------------------------------------------------------------
    # The thread: a stack, a TEB at FS:0 with its TLS slot, flat data segments, default FPU state.

    def set_up_thread(self):
        uc = self.uc
        uc.mem_map(STACK_LIMIT, STACK_BASE - STACK_LIMIT)
        uc.mem_map(TEB, SYSTEM_SIZE)
        teb = {0x00: 0xFFFFFFFF, 0x04: STACK_BASE, 0x08: STACK_LIMIT, 0x18: TEB, 0x2C: TLS_SLOTS, 0x30: PEB}
        for offset, value in teb.items():
            uc.mem_write(TEB + offset, struct.pack('<I', value))
        image = self.image
        uc.mem_write(TLS_BLOCK, image.memory[image.tls_start - IMAGE_BASE:image.tls_end - IMAGE_BASE])
        uc.mem_write(TLS_SLOTS, struct.pack('<I', TLS_BLOCK))
        uc.mem_write(image.tls_index_address, struct.pack('<I', 0))

        def descriptor(base, limit_pages):  # present, ring 0, read/write data, 4 KiB pages, 32-bit
            return struct.pack('<Q', (limit_pages & 0xFFFF) | (base & 0xFFFFFF) << 16 | 0x92 << 40
                               | (limit_pages >> 16 & 0xF) << 48 | 0xC << 52 | (base >> 24) << 56)
        uc.mem_write(GDT, bytes(8) + descriptor(0, 0xFFFFF) + descriptor(TEB, 0))
        uc.reg_write(UC_X86_REG_GDTR, (0, GDT, 3 * 8 - 1, 0))
        for segment in (UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS):
            uc.reg_write(segment, FLAT_DATA_SELECTOR)
        uc.reg_write(UC_X86_REG_FS, TEB_SELECTOR)
        uc.reg_write(UC_X86_REG_MXCSR, 0x1F80)

    # -----------------------------------------------------------------------------------------
    # Call export: stdcall from the test, as a 32-bit JVM calls a native.

    def call(self, address, *arguments, control_word=0x27F):
        """Calls a stdcall function; returns its EDX:EAX result and the argument bytes it removed."""
        uc = self.uc
        frame = struct.pack('<%dI' % (1 + len(arguments)), RETURN_TRAP, *arguments)
        esp = STACK_BASE - 0x1000 - len(frame)
        uc.mem_write(esp, frame)
        uc.reg_write(UC_X86_REG_ESP, esp)
        for register, sentinel in CALLEE_SAVED.items():
            uc.reg_write(register, sentinel)
        uc.reg_write(UC_X86_REG_FPCW, control_word)
        try:
            uc.emu_start(address, RETURN_TRAP, count=MAX_INSTRUCTIONS)
        except UcError as error:
            raise EmulationFailure(f'{error} at {uc.reg_read(UC_X86_REG_EIP):#x}') from None
        if self.failure:
            raise self.failure
        if uc.reg_read(UC_X86_REG_EIP) != RETURN_TRAP:
            raise EmulationFailure(f'no return within {MAX_INSTRUCTIONS} instructions')
        for register, sentinel in CALLEE_SAVED.items():
            if uc.reg_read(register) != sentinel:
                raise EmulationFailure(f'callee-saved register {register} changed')
        if uc.reg_read(UC_X86_REG_FPCW) != control_word:
            raise EmulationFailure('the x87 control word was not restored')
        result = uc.reg_read(UC_X86_REG_EDX) << 32 | uc.reg_read(UC_X86_REG_EAX)
        popped = uc.reg_read(UC_X86_REG_ESP) - (esp + 4)
        return result - (1 << 64) if result >> 63 else result, popped

    def notify(self, reason):
        """Runs the TLS callbacks, then the entry point, as the loader does on attach and detach."""
        self.kernel32.attaching = reason == DLL_PROCESS_ATTACH
        for callback in self.image.tls_callbacks:
            self.call(callback, IMAGE_BASE, reason, 0)
        succeeded, popped = self.call(self.image.entry_point, IMAGE_BASE, reason, 0)
        self.kernel32.attaching = False
        expect(popped == 12, f'entry point removed {popped} bytes of arguments, not 12')
        succeeded = u32(succeeded)  # a BOOL, in EAX alone
        expect(succeeded != 0 or reason != DLL_PROCESS_ATTACH, f'process attach returned {succeeded}')

    def native(self, name, *arguments, **options):
        """Calls a native by its JNI name; checks the callee removed 8 bytes plus its arguments."""
        decorated = f'_Java_com_ulvarn_kethra_mc_impl_Pavrel_{name}@{8 + 4 * len(arguments)}'
        expect(decorated in self.image.exports, f'{decorated} is not exported')
        result, popped = self.call(self.image.exports[decorated], JNI_ENV, JCLASS, *arguments, **options)
        expect(popped == 8 + 4 * len(arguments), f'{decorated} removed {popped} bytes of arguments')
        return result


def expect(condition, message):
    if not condition:
        raise EmulationFailure(message)


def attached(image, kernel32):
    process = EmulatedProcess(image, kernel32)
    process.notify(DLL_PROCESS_ATTACH)
    expect(kernel32.frequency_queries == {'during attach': 1, 'after attach': 0},
           f'frequency queries {kernel32.frequency_queries}, expected exactly one, during attach')
    return process


# ---------------------------------------------------------------------------------------------
# The checks.

CONTROL_WORDS = {0x27F: 'Windows default: double precision', 0x37F: 'extended precision',
                 0x07F: 'single precision'}

TIME_STAMP_CASES = [  # what, available, frequency, count (None: read fails), tick count, expected
    ('2/3 s is 666.66 ms: truncated', 1, 3, 2, 0, 666),
    ('999 us is 0 ms', 1, 10**6, 999, 0, 0),
    ('a count of one frequency is 1000 ms', 1, 10**7, 10**7, 0, 1000),
    ('a count of 0 is 0 ms', 1, 10**7, 0, 0, 0),
    ('count * 1000 beyond 64 bits', 1, 10**9, 2**62, 0, 4611686018427),
    ('the count becomes a double first', 1, 1000, 2**53 + 1, 0, 9007199254740992),
    ('negative truncates toward zero', 1, 3, -2, 0, -666),
    ('availability 7 selects the counter', 7, 1000, 5, 99, 5),
    ('no counter: tick count, zero-extended', 0, 1000, 5, 2**32 - 1, 4294967295),
    ('a failed counter read gives 0', 1, 1000, None, 99, 0),
    ('the largest double below 2^63', 1, 1000, INT64_MAX - 1023, 0, INT64_MAX - 1023),
    ('at 2^63 saturates', 1, 1000, INT64_MAX, 0, INT64_MAX),
    ('beyond 2^63 saturates', 1, 1, 2**62, 0, INT64_MAX),
    ('below -2^63 saturates', 1, 1, INT64_MIN, 0, INT64_MIN),
]


def check_natives_and_lifecycle(image):
    kernel32 = Kernel32(frequency=10**7, count=123_456_789)
    process = attached(image, kernel32)
    expect(process.native('_1timeStampMillis') == 12345, 'time stamp of 123456789 counts at 10 MHz')
    for millis in (0, -1, 1, INT64_MIN, INT64_MAX):
        low, high = millis & 0xFFFFFFFF, millis >> 32 & 0xFFFFFFFF
        expect(process.native('_1sleep', low, high) == 0, f'_sleep({millis}) did not return 0')
    for name in ('uninit_1sleep', 'init_1sleep', 'init_1sleep', 'uninit_1sleep'):
        process.native(name)
    reads = kernel32.counter_reads
    expect(process.native('_1timeStampMillis') == 12345, 'time stamp changed after the placeholders')
    expect(kernel32.counter_reads == reads + 1, 'a time stamp is one counter read')
    process.notify(DLL_PROCESS_DETACH)
    expect(kernel32.frequency_queries['after attach'] == 0, 'frequency queried again after attach')
    print('natives: exported names bind; stdcall: each callee removed its 8 or 16 argument bytes;'
          ' EBX, ESI, EDI, EBP and the x87 control word survive; attach queried the frequency once;'
          ' detach ran')


def check_time_stamps(image):
    failures = []
    print(f'{"case":38} {"frequency":>10} {"count or tick":>20} {"expected":>20}' +
          ''.join(f'{f"cw {word:#05x}":>21}' for word in CONTROL_WORDS))
    for what, available, frequency, count, tick_count, expected in TIME_STAMP_CASES:
        results = []
        for control_word in CONTROL_WORDS:
            kernel32 = Kernel32(available, frequency, count, tick_count)
            process = attached(image, kernel32)
            results.append(process.native('_1timeStampMillis', control_word=control_word))
            one_read = (kernel32.counter_reads, kernel32.tick_reads) == ((1, 0) if available else (0, 1))
            expect(one_read, f'{what}: not exactly one platform read')
        source = 'read fails' if count is None else count if available else tick_count
        print(f'{what:38} {frequency:>10} {source:>20} {expected:>20}' + ''.join(f'{result:>21}' for result in results))
        failures += [f'{what} under control word {word:#05x}: {result}, expected {expected}'
                     for word, result in zip(CONTROL_WORDS, results) if result != expected]
    expect(not failures, '\n  '.join(['time stamps differ:'] + failures))


def main(path):
    image = Image(path)
    try:
        check_natives_and_lifecycle(image)
        check_time_stamps(image)
    except EmulationFailure as failure:
        print(f'FAIL: {failure}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))
