#!/usr/bin/env python3
# Writes the seeds of the fuzz targets into OUTDIR, one folder per target,
# made with gzip, zip, 7z and Python's zipfile: small files of every form the
# readers know, encrypted ones with the password "fuzz".
import atexit
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

out = sys.argv[1]
work = tempfile.mkdtemp(prefix='lvseeds-')
atexit.register(shutil.rmtree, work, ignore_errors=True)
text = b'backup restore archive folder ' * 40 + bytes(range(256))


def seed(target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def run(*args):
    subprocess.run(args, cwd=work, check=True, stdout=subprocess.DEVNULL)


def read(name):
    with open(os.path.join(work, name), 'rb') as f:
        return f.read()


with open(os.path.join(work, 'report.txt'), 'wb') as f:
    f.write(text)
os.makedirs(os.path.join(work, 'tree/sub'), exist_ok=True)
with open(os.path.join(work, 'tree/a.txt'), 'wb') as f:
    f.write(b'alpha\n' * 30)
with open(os.path.join(work, 'tree/sub/b.txt'), 'wb') as f:
    f.write(b'beta')

# gzip: GNU gzip with and without its name, two members, the suite's form.
gz = subprocess.run(['gzip', '-c', '-N', 'report.txt'], cwd=work, check=True, stdout=subprocess.PIPE).stdout
plain = subprocess.run(['gzip', '-c', '-n', '-9', 'report.txt'], cwd=work, check=True,
                       stdout=subprocess.PIPE).stdout
deflated = zlib.compressobj(6, zlib.DEFLATED, -15)
raw = deflated.compress(text) + deflated.flush()
suite = (b'\x1f\x8b\x08\x0c' + struct.pack('<I', 1700000000) + b'\x00\x00' + struct.pack('<H', 20)
         + struct.pack('<HHqq', 1, 16, len(raw), len(text)) + b'report.txt\x00' + raw
         + struct.pack('<II', zlib.crc32(text), len(text)))
for target in ('gzip', 'gunzip'):
    seed(target, 'gnu.gz', gz)
    seed(target, 'anonymous.gz', plain)
    seed(target, 'members.gz', gz + plain)
    seed(target, 'suite.gz', suite)

# AES streams from 7z's zip entries: the same stream as the suite's ".enc"
# (stored) and ".gze" (raw deflate) carry.
def aes_entry(method):
    name = 'aes-%s.zip' % method
    run('7z', 'a', '-tzip', '-pfuzz', '-mem=AES256', '-mm=' + method, name, 'report.txt')
    data = read(name)
    seed('zip', name, data)
    info = zipfile.ZipFile(os.path.join(work, name)).infolist()[0]
    o = info.header_offset
    n, e = struct.unpack('<HH', data[o + 26:o + 30])
    return data[o + 30 + n + e:o + 30 + n + e + info.compress_size]

stream = aes_entry('Copy')
for target in ('enc', 'decrypt'):
    seed(target, 'long.enc', b'QXE\x5b' + struct.pack('<IH', 1700000000, 0x20) + stream)
    seed(target, 'short.enc', b'QXE\x5a' + stream)
    seed(target, 'old.enc', stream)
zstream = aes_entry('Deflate')
gze = (b'\x1f\x8b\x08\x2c' + struct.pack('<I', 1700000000) + b'\x00\x00' + struct.pack('<H', 26)
       + struct.pack('<HHqq', 1, 16, len(zstream), len(text)) + b'QX' + struct.pack('<HH', 2, 3)
       + b'report.txt\x00' + zstream + struct.pack('<II', 0, len(text)))
seed('gunzip', 'suite.gze', gze)

# zip: Info-ZIP's zip, zipfile with comments, folders and zip64, one
# single zipped file as the suite marks it (flag bit 7).
run('zip', '-q', '-r', 'tree.zip', 'tree')
seed('zip', 'tree.zip', read('tree.zip'))
with zipfile.ZipFile(os.path.join(work, 'varied.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.comment = b'archive comment'
    z.writestr(zipfile.ZipInfo('dir/', (2023, 1, 1, 0, 0, 0)), b'')
    z.writestr('dir/x.txt', text)
    with z.open(zipfile.ZipInfo('big.txt', (2023, 1, 1, 0, 0, 0)), 'w', force_zip64=True) as f:
        f.write(b'zip64 ' * 100)
seed('zip', 'varied.zip', read('varied.zip'))
for name, method in (('single.zip', zipfile.ZIP_DEFLATED), ('stored.zip', zipfile.ZIP_STORED)):
    with zipfile.ZipFile(os.path.join(work, name), 'w', method) as z:
        z.writestr(zipfile.ZipInfo('report.txt', (2023, 1, 1, 0, 0, 0)), text, compress_type=method)
    single = bytearray(read(name))
    for sig, at in ((b'PK\x03\x04', 6), (b'PK\x01\x02', 8)):
        p = single.find(sig)
        single[p + at] |= 0x80
    seed('unzip', name, bytes(single))
    seed('zip', name, bytes(single))
seed('unzip', 'aes.zip', read('aes-Deflate.zip'))

# Settings files in the encodings the suite has written.
ini = '[Config]\r\nTarget=/home/user/restore\r\nMode=1\r\nSize=0x7FFF\r\n\r\n[Unicode]\r\nEncoding=UTF-16LE\r\n'
seed('settings', 'utf16.ini', b'\xff\xfe' + ini.encode('utf-16-le'))
seed('settings', 'utf8.ini', b'\xef\xbb\xbf' + '[S\u00e4tze]\nK\u00e9y = v\u00e4lue\n'.encode())
seed('settings', 'ansi.ini', b'[History]\nHistory0=C:\\Daten\\Bericht \xe4\n;comment\nline without key\n')
