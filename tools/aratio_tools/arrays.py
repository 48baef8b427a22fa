"""The kinds of numpy arrays the companions pass around, for type annotations."""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

Floats = NDArray[np.float64]  # frequencies, ratios, statistics
Bytes = NDArray[np.uint8]  # the characters of a table's records, a row per record
Mask = NDArray[np.bool_]  # a choice of rows or values
