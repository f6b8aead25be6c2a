"""The table of command cases covers exactly the commands the module exposes,
in the order it exposes them: a command without a row is named here."""

import pytest

from command_table import CLIENT_METHODS, COMMANDS, Command, HalvexClient

# HalvexClient's methods that send no particular command.
GENERAL_METHODS = {"connect", "disconnect", "send_raw_command", "send_command", "print_details"}


def constructors():
    return [name for name, value in vars(Command).items() if isinstance(value, staticmethod)]


def variant_classes():
    return [name for name, value in vars(Command).items() if isinstance(value, type)]


def client_methods():
    return [
        name
        for name, value in vars(HalvexClient).items()
        if not name.startswith("__") and callable(value) and name not in GENERAL_METHODS
    ]


@pytest.mark.parametrize(
    "exposed, listed",
    [
        pytest.param(constructors, [c.ctor for c in COMMANDS], id="constructors"),
        pytest.param(variant_classes, [c.variant for c in COMMANDS], id="variant-classes"),
        pytest.param(client_methods, CLIENT_METHODS, id="client-methods"),
    ],
)
def test_every_command_has_a_row(exposed, listed):
    names = exposed()
    without_row = [name for name in names if name not in listed]
    assert not without_row, f"tests/command_table.py has no row for {without_row}"
    assert names == listed
