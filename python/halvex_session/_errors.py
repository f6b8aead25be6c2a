"""The session's own exception (kept apart so that the worker need not import the rest)."""


class ConnectionClosed(ConnectionError):
    """What a call waits for cannot come any more: the server closed the
    connection, the session's worker ended, or the session was closed.  The
    message says which."""
