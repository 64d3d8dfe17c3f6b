"""Clipboard operations"""

def set_text(text: str | bytes, warn_tty: bool = True, debug: bool = False) -> bool:
    """Set text to system clipboard"""

def get_text(warn_tty: bool = True, debug: bool = False) -> str:
    """Get text from system clipboard"""
