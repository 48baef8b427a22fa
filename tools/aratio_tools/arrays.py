"""The kinds of numpy arrays the companions pass around, for type annotations."""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np

if TYPE_CHECKING:
    from numpy.typing import NDArray

    Floats = NDArray[np.float64]  # frequencies, ratios, statistics
    Bytes = NDArray[np.uint8]  # the characters of a table's records, a row per record
    Mask = NDArray[np.bool_]  # a choice of rows or values
else:
    # Annotations are never evaluated, and numpy.typing takes a few milliseconds of every
    # command's start to import: at run time the names are the array type itself.
    Floats = Bytes = Mask = np.ndarray
