"""Fragile watermarks for images: embed and detect on NumPy arrays and image files.

Files are read by their content (BMP, PNG, TIFF) and written in the format that
the output's extension names (.bmp, .png, .tif, .tiff); lossy outputs are refused.
"""

import os
from typing import Any, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

KEY_BYTES: int
TEMPORARY_PREFIX: str
__version__: str

# A key file's name (str or os.PathLike), or the key's 32 bytes.
Key = Union[None, str, os.PathLike[str], os.PathLike[bytes], bytes, bytearray, memoryview]
Message = Union[str, bytes, bytearray, memoryview]
# A file's name: bytes as they are, str as os.fsencode gives its bytes (a name
# that is not UTF-8 as os.fsdecode, sys.argv or the batch's JSON write it).
Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class Error(Exception):
    """A failure reported by the library. code is the LUMISIGN_ERR_* value;
    reason the line naming the file and the reason, as lumisign-cli prints it."""

    code: int
    reason: Optional[str]
    def __init__(self, message: str, code: int, reason: Optional[str] = None) -> None: ...

class Report:
    """What detection found in one image."""

    @property
    def verdict(self) -> str: ...
    @property
    def message(self) -> bytes: ...
    @property
    def altered(self) -> npt.NDArray[np.bool_]: ...
    @property
    def keyed(self) -> bool: ...
    @property
    def message_found(self) -> bool: ...
    @property
    def message_authentic(self) -> bool: ...
    @property
    def detail(self) -> str: ...
    @property
    def grid_origin(self) -> Tuple[int, int]: ...
    @property
    def restored_blocks(self) -> Optional[List[Tuple[int, int]]]:
        """After a restore, the altered blocks rebuilt as (row, col); None for a detection."""
    @property
    def unrestorable_blocks(self) -> Optional[List[Tuple[int, int]]]:
        """After a restore, the altered blocks left as found; None for a detection."""
    @property
    def authentic(self) -> bool: ...

def embed(
    pixels: npt.NDArray[np.uint8],
    message: Message,
    key: Key = None,
    *,
    order: Literal["rgb", "bgr"] = "rgb",
    recover: bool = False,
) -> npt.NDArray[np.uint8]: ...
def detect(
    pixels: npt.NDArray[np.uint8],
    key: Key = None,
    *,
    order: Literal["rgb", "bgr"] = "rgb",
) -> Report: ...
def embed_file(
    input: Path, output: Path, message: Message, key: Key = None, *, recover: bool = False
) -> None:
    """Watermarks the image file input into output (.bmp, .png, .tif or .tiff).

    A lossy output (.jpg, .webp, ...) raises ValueError before anything is read.
    recover (a key is required) also signs the recovery payload.
    """

def restore(
    pixels: npt.NDArray[np.uint8],
    key: Key,
    *,
    order: Literal["rgb", "bgr"] = "rgb",
) -> Tuple[npt.NDArray[np.uint8], Report]:
    """A copy of pixels with every altered block rebuilt, and the report.

    Raises lumisign.Error (code -24) for pixels without the recovery payload.
    """

def restore_file(path: Path, output: Path, key: Key) -> Report:
    """restore() on the file at path, the result written to output."""

def detect_file(path: Path, key: Key = None) -> Report:
    """Checks the image file at path (BMP, PNG or TIFF, read by its content)."""

def sign_file(
    input: Path,
    output: Path,
    message: Message,
    key_file: Path,
    passphrase: Optional[Union[str, bytes]] = None,
) -> None:
    """Signs message into input with the secret key file key_file, as embed --sign does.

    passphrase opens a sealed key file (None for one that is not sealed); a missing
    or wrong one raises Error with code -21.
    """

def verify_file(path: Path, public_keys: Sequence[Path]) -> Dict[str, Any]:
    """The report of detect --verify --json for the signed file, as a dict."""

def collect_batch(
    paths: Sequence[Path],
    recursive: bool = False,
    out_dir: Optional[Path] = None,
    message_file: Optional[Path] = None,
    key: Key = None,
) -> List[Tuple[str, Optional[str], Optional[str], Optional[str]]]:
    """The images of a batch as (path, output, line, reason); line and reason
    are set only for an image refused before it is opened. Names are str as
    os.fsdecode gives them, which every path argument takes back."""

def detect_files(
    paths: Sequence[Path], key: Key = None, threads: int = 0, folder: Optional[Path] = None
) -> List[Tuple[int, str]]:
    """Each image's exit class and lumisign-cli detect's batch line, in order."""

def embed_files(
    inputs: Sequence[Path],
    outputs: Sequence[Path],
    message: Message,
    key: Key = None,
    threads: int = 0,
    folder: Optional[Path] = None,
) -> List[Tuple[int, str]]:
    """Each image's exit class and lumisign-cli embed's batch line, in order."""

def prepare_batch_process() -> None:
    """Settings for a process that runs many images on its own threads."""

def batch_summary(
    kind: str,
    statuses: Sequence[int],
    verdicts: Sequence[Optional[str]] = ...,
    unverified_pixels: Sequence[int] = ...,
    schemes: Sequence[Optional[str]] = ...,
) -> Tuple[List[str], int]:
    """The summary lines of a batch run image by image, in lumisign-cli's words
    (without its name), and the batch's exit status; with the schemes, the
    default scheme's blind spot is said once, first, when it found an image
    authentic."""
