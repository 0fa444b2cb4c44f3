"""Each module here registers one role of the development server (see devserver.py)."""
