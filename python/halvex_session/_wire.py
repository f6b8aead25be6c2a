"""What crosses the pipes between a session and its worker, and how.

Requests go from the session to the worker's descriptor 0, one per line:

    o<JSON list>    create the client from these five arguments and connect
    s<text>         send a text that holds no line feed
    j<JSON string>  send a text that holds line feeds
    b<n>            the next n send lines are one batch, which stops at its
                    first failure
    l               the client's login(), with its own credentials
    c               let go of the connection and end

Answers come back on a pipe of their own, one line per request except `c`,
in the order of the requests:

    k               done (the client is connected)
    t<tag>          sent with this tag
    T<tag> <n>      a batch of n lines sent, with consecutive tags from this one
    x<JSON>         the request raised: {"error": ..., "sent": n, "first": tag}

The worker's descriptor 1 carries only what the client's reader prints:
"Received: <line>" per server line and "Connection closed." at the end.
Everything here runs in both processes, so it imports little.
"""

from __future__ import annotations

import builtins
import json
from typing import Any

OPEN = b"o"
SEND = b"s"
SEND_JSON = b"j"
BATCH = b"b"
LOGIN = b"l"
CLOSE = b"c"

DONE = b"k"
TAG = b"t"
TAGS = b"T"
RAISED = b"x"

RECEIVED = b"Received: "
CLOSED = b"Connection closed."
_TAG_KEY = b"COMMANDTAG="
_TAG_MASK = (1 << 64) - 1  # the client's tags wrap after 2**64 - 1


def send_line(text: str) -> bytes:
    """The request that sends `text`; UnicodeEncodeError for a text the
    client could not encode either (a lone surrogate)."""
    if "\n" in text:
        text.encode()  # JSON would carry a lone surrogate that the client refuses
        return SEND_JSON + json.dumps(text).encode() + b"\n"
    return SEND + text.encode() + b"\n"


def batch_request(texts: list[str]) -> bytes:
    return b"%s%d\n%s" % (BATCH, len(texts), b"".join(map(send_line, texts)))


def tags_from(first: int, count: int) -> list[int]:
    return [(first + n) & _TAG_MASK for n in range(count)]


def reply_tag(text: bytes) -> int | None:
    """The tag that ends a server line ("... COMMANDTAG=12"), or None for an
    event.  The reader has trimmed the line's white space."""
    at = text.rfind(_TAG_KEY)
    digits = text[at + len(_TAG_KEY):]
    if at < 0 or not digits.isdigit() or (at > 0 and text[at - 1] not in b" \t"):
        return None
    return int(digits)


def describe(error: BaseException) -> dict[str, Any]:
    """`error` as JSON-ready data: class, arguments, errno and cause."""
    kind = type(error)
    return {
        "class": kind.__name__,
        "module": kind.__module__,
        "args": [arg if isinstance(arg, (str, int, float, bool)) or arg is None else repr(arg)
                 for arg in error.args],
        "errno": error.errno if isinstance(error, OSError) else None,
        "cause": None if error.__cause__ is None else describe(error.__cause__),
    }


def rebuild(description: dict[str, Any], fatal_error: type[BaseException]) -> BaseException:
    """The exception that `describe` gave, of the same class, arguments and
    errno.  The library's fatal error (a class without a module) becomes
    `fatal_error`, the class the library of this process raises."""
    name, module, args = description["class"], description["module"], description["args"]
    try:
        error = _exception_class(name, module, fatal_error)(*args)
    except (LookupError, TypeError):
        error = RuntimeError(f"the worker raised {module}.{name}{tuple(args)!r}")
    if description["errno"] is not None and isinstance(error, OSError):
        error.errno = description["errno"]
    if description["cause"] is not None:
        error.__cause__ = rebuild(description["cause"], fatal_error)
    return error


def _exception_class(name: str, module: str, fatal_error: type[BaseException]) -> type[BaseException]:
    if module == "builtins":
        if name == fatal_error.__name__:
            return fatal_error
        kind = getattr(builtins, name, None)
        if isinstance(kind, type) and issubclass(kind, BaseException):
            return kind
    raise LookupError(name)
