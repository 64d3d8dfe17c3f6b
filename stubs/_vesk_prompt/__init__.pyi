"""VESK Prompt - Input and Clipboard Python Bindings (Native Extension)"""

from . import clipboard as clipboard
from . import input as input
