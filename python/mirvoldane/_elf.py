"""A look at a shared library's file before the loader maps it.

The loader maps the file's segments as they are described in its program
headers; a copy cut short (an interrupted download or copy) has segments
that reach past the end of the file, and the first touch of such a page
ends the process with SIGBUS instead of raising anything. Reading the
headers first turns that into an error the caller can catch.
"""

import os
import struct

_MAGIC = b"\x7fELF"
_PT_LOAD = 1


class DamagedLibraryError(OSError):
    """The file is not a whole shared library (wrong kind of file, or cut short)."""


def check(path):
    """Raise DamagedLibraryError when `path` is not a whole ELF shared object:
    its header, program headers, every loaded segment and the section
    header table must lie inside the file."""
    try:
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            head = f.read(64)
            if len(head) < 16 or head[:4] != _MAGIC:
                raise DamagedLibraryError(f"{path} is not a shared library (no ELF header)")
            wide = head[4] == 2  # ELFCLASS64, else ELFCLASS32
            order = "<" if head[5] == 1 else ">"
            if wide:
                layout, ph_layout = order + "16xHHIQQQIHHHHHH", order + "IIQQQQQQ"
            else:
                layout, ph_layout = order + "16xHHIIIIIHHHHHH", order + "IIIIIIII"
            if len(head) < struct.calcsize(layout):
                raise DamagedLibraryError(f"{path} is cut short: {size} bytes, not even an ELF header")
            (_, _, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize,
             shnum, _) = struct.unpack_from(layout, head)
            need = max(phoff + phentsize * phnum, shoff + shentsize * shnum)
            if phentsize < struct.calcsize(ph_layout) and phnum:
                raise DamagedLibraryError(f"{path} has malformed program headers")
            if phoff + phentsize * phnum <= size:
                f.seek(phoff)
                table = f.read(phentsize * phnum)
                for i in range(phnum):
                    fields = struct.unpack_from(ph_layout, table, i * phentsize)
                    # 64-bit: type, flags, offset, vaddr, paddr, filesz, ...;
                    # 32-bit: type, offset, vaddr, paddr, filesz, ...
                    kind, offset, filesz = ((fields[0], fields[2], fields[5]) if wide
                                            else (fields[0], fields[1], fields[4]))
                    if kind == _PT_LOAD:
                        need = max(need, offset + filesz)
    except OSError as e:
        if isinstance(e, DamagedLibraryError):
            raise
        raise DamagedLibraryError(f"cannot read {path}: {e.strerror or e}") from None
    if need > size:
        raise DamagedLibraryError(f"{path} is cut short: the file has {size} bytes where its "
                                  f"headers describe {need} (an interrupted copy?); "
                                  "copy or build it again")
