"""Hierarchical clustering of the variables (columns) of a table around latent
components, over the mirvoldane shared library.

    import mirvoldane
    a = mirvoldane.analyse(frame)     # a numpy array or a pandas DataFrame
    print(a.summary())                # the suggested cut, explained
    a.linkage()                       # scipy's linkage matrix
"""

from ._analysis import Analysis, Cluster, Summary, analyse
from ._library import LibraryNotFoundError

__all__ = ["analyse", "Analysis", "Cluster", "Summary", "LibraryNotFoundError"]
__version__ = "0.1.0"
