"""Hierarchical clustering of the variables (columns) of a table around latent
components, over the mirvoldane shared library.

    import mirvoldane
    a = mirvoldane.analyse(frame)     # a numpy array or a pandas DataFrame
    print(a.summary())                # the suggested cut, explained
    a.linkage()                       # scipy's linkage matrix
    mirvoldane.build_info()           # which library file, its version, its SIMD path
"""

from ._analysis import Analysis, Cluster, Summary, analyse
from ._build_info import build_info
from ._library import LibraryNotFoundError

__all__ = ["analyse", "Analysis", "Cluster", "Summary", "LibraryNotFoundError", "build_info"]
__version__ = "0.1.0"
