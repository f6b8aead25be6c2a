"""Arguments of the 54 commands on both surfaces that take them: the
`Command` constructors (read back with str()) and the client's command
methods (read back from the line the server receives).  Both must accept,
convert, default and refuse alike."""

import inspect
import re

import pytest

from command_table import (
    COMMANDS,
    SURFACES,
    ConstructorSurface,
    MethodSurface,
    Wire,
    accepted_cases,
    all_rejected_cases,
    resolve,
)


@pytest.fixture
def surface(request):
    if request.param == "constructor":
        return ConstructorSurface()
    return MethodSurface(Wire(request.getfixturevalue("server")))


# Tables of cases are built per surface: the client's `login` takes no
# arguments, so its cases differ from the constructor's.
_CLASSES = {"constructor": ConstructorSurface, "method": MethodSurface}


def _per_surface(cases_of):
    for name in SURFACES:
        shape = _CLASSES[name]
        for cmd in COMMANDS:
            for case in cases_of(shape, cmd):
                yield pytest.param(name, cmd, case, id=f"{name}-{shape.function_name(cmd)}-{case.id}")


@pytest.mark.parametrize(
    "surface, cmd, case",
    list(_per_surface(lambda s, cmd: all_rejected_cases(s.function_name(cmd), s.params(cmd), s.full(cmd)))),
    indirect=["surface"],
)
def test_rejected_arguments_build_and_send_nothing(surface, cmd, case):
    args, kwargs = case.call_args()
    with pytest.raises(BaseException) as info:
        surface.text(cmd, args, kwargs)
    assert type(info.value) is case.error, repr(info.value)
    assert re.fullmatch(case.message, str(info.value), re.S), str(info.value)
    surface.assert_nothing_done()


@pytest.mark.parametrize(
    "surface, cmd, case",
    list(_per_surface(lambda s, cmd: accepted_cases(s.params(cmd), s.full(cmd), cmd.full_text))),
    indirect=["surface"],
)
def test_accepted_arguments(surface, cmd, case):
    assert surface.text(cmd, case.call_args()) == case.expected()


@pytest.mark.parametrize("line_break", ["\n", "\r"], ids=["LF", "CR"])
@pytest.mark.parametrize("cmd", [c for c in COMMANDS if len(c.method_params) > 1], ids=str)
@pytest.mark.parametrize("surface", SURFACES, indirect=True)
def test_first_bad_argument_is_reported(surface, cmd, line_break):
    """Arguments are converted in order; the first refusal ends the call."""
    params, full = surface.params(cmd), resolve(surface.full(cmd))
    for first, param in enumerate(params):
        bad = [line_break if p.kind == "str" else object() for p in params[first:]]
        error = ValueError if param.kind == "str" else TypeError
        with pytest.raises(error, match=f"^argument '{param.name}': "):
            surface.text(cmd, full[:first] + tuple(bad))
    surface.assert_nothing_done()


@pytest.mark.parametrize("cmd", COMMANDS, ids=str)
@pytest.mark.parametrize("surface", SURFACES, indirect=True)
def test_signature(surface, cmd):
    names = [p.name for p in surface.params(cmd)]
    function = surface.function(cmd)
    assert function.__name__ == surface.function_name(cmd)
    assert function.__doc__ is None
    assert function.__text_signature__ == surface.text_signature(names)
    if isinstance(surface, MethodSurface):
        function = getattr(surface.wire.client, cmd.method)  # bound: no self
    parameters = inspect.signature(function).parameters
    assert list(parameters) == names
    for parameter in parameters.values():
        assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert parameter.default is inspect.Parameter.empty


# (name of the constructor and of the method, arguments, text)
DEFAULTS_AND_PRESENT_ZEROS = [
    ("call_make", (7, "1234", None, None, None, None, None),
     "CallMake 7 1234 TimeOut=30000 Privacy=0 Screen=1"),
    ("call_make", (7, "1234", 500, "100", None, 1, 0),
     "CallMake 7 1234 TimeOut=500 CallerNumber=100 Privacy=1 Screen=0"),
    ("call_make", (7, "1234", 0, None, "Bob", None, 0),
     "CallMake 7 1234 TimeOut=0 CallerName=Bob Privacy=0 Screen=0"),
    ("call_make", (7, "1234", 0, None, None, 0, 0),
     "CallMake 7 1234 TimeOut=0 Privacy=0 Screen=0"),
    ("call_transfer_blind", (5, "200", None), "CallTransferBlind 5 200 UseH450=1"),
    ("call_transfer_blind", (5, "200", 0), "CallTransferBlind 5 200 UseH450=0"),
    ("call_transfer_blind", (5, "200", 255), "CallTransferBlind 5 200 UseH450=255"),
    ("call_send_dtmf", (3, "12#", None, None, None),
     "CallSendDTMF 3 12# Duration=300 Delay=200 PauseDuration=2000"),
    ("call_send_dtmf", (3, "12#", 0, None, 0),
     "CallSendDTMF 3 12# Duration=0 Delay=200 PauseDuration=0"),
    ("call_send_dtmf", (3, "12#", 0, 0, None),
     "CallSendDTMF 3 12# Duration=0 Delay=0 PauseDuration=2000"),
    ("rtp_channel_send_dtmf", (3, "12#", None, None, None), "RtpChannelSendDTMF 3 12#"),
    ("rtp_channel_send_dtmf", (3, "12#", None, 0, None), "RtpChannelSendDTMF 3 12# Delay=0"),
    ("rtp_channel_send_dtmf", (3, "12#", 0, None, None), "RtpChannelSendDTMF 3 12# Duration=0"),
    ("resource_create_frontend", ("", None, None, True),
     "ResourceCreateFrontEnd RegIncomingANI= Accepting=1"),
    ("resource_create_frontend", (None, None, None, False), "ResourceCreateFrontEnd Accepting=0"),
    ("resource_create_transport_channel", ("",), "ResourceCreateTransportChannel "),
    ("call_clear", (5, ""), "CallClear 5 Reason="),
    ("play_file", (1, "a.wav", None, None, None, None, None), "PlayFile 1 a.wav"),
    ("play_tone", (1, None, 0, None, None, 0), "PlayTone 1 Frequency2=0 Duration=0"),
    ("fax_send", (3, 1, 2, None, None, None, "100"), "FaxSend 3 1 2 TSI=100"),
    ("audio_send", (1, 2, None, None, -5, None, 7, None, None, None),
     "AudioSend 1 2 Volume=-5 AutoGainResolution=7"),
]

# The client's login sends its own credentials, so these are the
# constructor's alone.
LOGIN_VERSIONS = [
    (("u", "p", None, None, None), "Login u p 2 3"),
    (("u", "p", 0, 0, 0), "Login u p 0 0 0"),
    (("u", "p", None, 9, 1), "Login u p 2 9 1"),
    (("", "", None, None, None), "Login   2 3"),
]

BY_CTOR = {c.ctor: c for c in COMMANDS}


@pytest.mark.parametrize("name, args, text", DEFAULTS_AND_PRESENT_ZEROS)
@pytest.mark.parametrize("surface", SURFACES, indirect=True)
def test_defaults_fill_only_absent_values(surface, name, args, text):
    """A default fills an absent value only; a present zero or empty text is written."""
    assert surface.text(BY_CTOR[name], args) == text


@pytest.mark.parametrize("args, text", LOGIN_VERSIONS)
def test_login_versions_default_when_absent(args, text):
    assert ConstructorSurface().text(BY_CTOR["login"], args) == text
