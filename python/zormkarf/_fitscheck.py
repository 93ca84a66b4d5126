"""Whether a file is an ARF whose FITS checksums hold: every HDU carries
CHECKSUM and DATASUM, and both match its bytes."""

from typing import Dict, Optional

BLOCK = 2880
CARD = 80


def _ones_complement_sum(data: bytes) -> int:
    """The 32-bit ones' complement sum of data (a multiple of 4 bytes long)."""
    import numpy   # only the verification needs it
    total = int(numpy.frombuffer(data, dtype=">u4").sum(dtype=numpy.uint64))
    while total >> 32:
        total = (total & 0xFFFFFFFF) + (total >> 32)
    return total


_WANTED = {b"BITPIX  ", b"NAXIS   ", b"PCOUNT  ", b"GCOUNT  ", b"CHECKSUM", b"DATASUM ",
           b"EXTNAME "} | {f"NAXIS{n}".ljust(8).encode() for n in range(1, 1000)}


def _header(data: bytes, start: int) -> Optional[tuple]:
    """(keywords, header length) of the header at start, None when there is
    none; only the keywords that size the HDU or verify it are read."""
    keywords: Dict[str, str] = {}
    for at in range(start, len(data) - CARD + 1, CARD):
        name = data[at:at + 8]
        if name == b"END     ":
            length = at + CARD - start
            return keywords, (length + BLOCK - 1) // BLOCK * BLOCK
        if name in _WANTED and data[at + 8:at + 10] == b"= ":
            key = name.decode().rstrip()
            if key in keywords:
                continue
            value = data[at + 10:at + CARD].decode("ascii", "replace").lstrip()
            if value.startswith("'"):
                end = value.find("'", 1)
                keywords[key] = value[1:end if end > 0 else len(value)].rstrip()
            else:
                keywords[key] = value.split("/", 1)[0].strip()
    return None


def _data_length(keywords: Dict[str, str]) -> int:
    naxis = int(keywords.get("NAXIS", "0"))
    if naxis == 0:
        return 0
    count = 1
    for axis in range(1, naxis + 1):
        count *= int(keywords[f"NAXIS{axis}"])
    size = abs(int(keywords["BITPIX"])) // 8
    length = size * int(keywords.get("GCOUNT", "1")) * (int(keywords.get("PCOUNT", "0")) + count)
    return (length + BLOCK - 1) // BLOCK * BLOCK


def arf_verifies(path: str, extension: str = "SPECRESP") -> bool:
    """True when path is a FITS file with an extension of that name whose every
    HDU has CHECKSUM and DATASUM keywords matching its bytes."""
    return arf_checksum(path, extension) is not None


def arf_checksum(path: str, extension: str = "SPECRESP") -> Optional[str]:
    """The CHECKSUM of the extension of that name when path verifies (see
    arf_verifies), else None."""
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except OSError:
        return None
    if len(data) == 0 or len(data) % BLOCK:
        return None
    at = 0
    checksums = {}
    try:
        while at < len(data):
            header = _header(data, at)
            if header is None:
                return None
            keywords, header_length = header
            if "CHECKSUM" not in keywords or "DATASUM" not in keywords:
                return None
            data_length = _data_length(keywords)
            body = data[at + header_length:at + header_length + data_length]
            if len(body) != data_length:
                return None
            if _ones_complement_sum(body) != int(keywords["DATASUM"]):
                return None
            everything = data[at:at + header_length + data_length]
            if _ones_complement_sum(everything) != 0xFFFFFFFF:
                return None
            checksums.setdefault(keywords.get("EXTNAME", ""), keywords["CHECKSUM"])
            at += header_length + data_length
    except (KeyError, ValueError):
        return None
    return checksums.get(extension)
