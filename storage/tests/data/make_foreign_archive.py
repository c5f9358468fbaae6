#!/usr/bin/python3
"""Writes ZIP archives with Python's zipfile, a writer independent of the code under test.

usage: make_foreign_archive.py sample OUT      entries of a small host document
       make_foreign_archive.py bomb OUT SIZE   one deflated entry of SIZE zero bytes
       make_foreign_archive.py claims OUT SIZE  one deflated entry of 10 bytes whose local
                                               header and directory record claim SIZE bytes
       make_foreign_archive.py understates OUT SIZE
                                               one deflated entry of SIZE random bytes whose
                                               local header and directory record claim 100
                                               bytes; prints its stored size
       make_foreign_archive.py folder OUT      a folder entry written with a backslash, as old
                                               Windows writers store it
       make_foreign_archive.py list ZIP        prints the names, one a line, after a CRC check
"""
import random
import struct
import sys
import zipfile

def sample(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Solution.xml", "<solution/>")
        archive.writestr("cp_files/{A}.txt", "attached text")
        archive.writestr("notes/{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}", b"\x00\x01\x02")
        archive.writestr("empty.bin", b"")
        archive.writestr(zipfile.ZipInfo("stored.txt"), "stored, not deflated")

def bomb(path, size):
    chunk = bytes(1 << 20)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open("bomb.bin", "w", force_zip64=True) as entry:
            left = size
            while left > 0:
                entry.write(chunk[: min(left, len(chunk))])
                left -= len(chunk)

def claims(path, size):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("claims.bin", b"0123456789")
    with open(path, "r+b") as out:
        data = bytearray(out.read())
        end = data.rfind(b"PK\x05\x06")
        (central,) = struct.unpack_from("<I", data, end + 16)
        (local,) = struct.unpack_from("<I", data, central + 42)
        struct.pack_into("<I", data, central + 24, size)
        struct.pack_into("<I", data, local + 22, size)
        out.seek(0)
        out.write(data)

def understates(path, size):
    data = random.Random(34).randbytes(size)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("understates.bin", data)
        stored = archive.getinfo("understates.bin").compress_size
    with open(path, "r+b") as out:
        data = bytearray(out.read())
        end = data.rfind(b"PK\x05\x06")
        (central,) = struct.unpack_from("<I", data, end + 16)
        (local,) = struct.unpack_from("<I", data, central + 42)
        struct.pack_into("<I", data, central + 24, 100)
        struct.pack_into("<I", data, local + 22, 100)
        out.seek(0)
        out.write(data)
    print(stored)

def folder(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("cp_files\\", b"")
        archive.writestr("Solution.xml", "<solution/>")

def listing(path):
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        if bad is not None:
            sys.exit("bad CRC in " + bad)
        for info in archive.infolist():
            print(info.filename)

if __name__ == "__main__":
    command = sys.argv[1]
    if command == "sample":
        sample(sys.argv[2])
    elif command == "bomb":
        bomb(sys.argv[2], int(sys.argv[3]))
    elif command == "claims":
        claims(sys.argv[2], int(sys.argv[3]))
    elif command == "understates":
        understates(sys.argv[2], int(sys.argv[3]))
    elif command == "folder":
        folder(sys.argv[2])
    elif command == "list":
        listing(sys.argv[2])
    else:
        sys.exit("unknown command " + command)
