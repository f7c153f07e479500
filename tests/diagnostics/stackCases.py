"""The Smalltalk stack as the machine prints it on the exit to the debugger (primitive 114): a
fixture of methods, the expressions that run them and the lines expected, with every context
address written ADDR. Shared by the native test (stackPrinting.py, through vmFatalError) and the
Pemrax.exe test under Wine (tests/win32/pemraxExe.py), which must print the same."""
import re

LONG_NAME = "Stack" + "N" * 145  # 150 bytes; the printer shows the first 100

FIXTURE = """Object subclass: #StackFixture
	instanceVariableNames: ''
	classVariableNames: ''
	poolDictionaries: ''
	category: 'Tests'!

Object subclass: #%(long)s
	instanceVariableNames: ''
	classVariableNames: ''
	poolDictionaries: ''
	category: 'Tests'!

!StackFixture methodsFor: 'stack'!
exitHere
	<primitive: 114>
	^nil!

viaBlock
	^[self exitHere] value!

doesNotUnderstand: aMessage
	^self viaBlock!

recompiledThenExit
	"Replaces itself in its class's method dictionary while it runs."
	| dictionary |
	dictionary := self class instVarAt: 2.
	(dictionary instVarAt: 2) at: (dictionary indexOf: #recompiledThenExit) put: (dictionary at: #viaBlock).
	^self exitHere!

cycle
	"The caller's sender becomes this context: the chain never reaches nil."
	thisContext sender privSender: thisContext.
	^self exitHere! !

!StackFixture class methodsFor: 'stack'!
fromClassSide
	^self new zork: 3! !

!%(long)s methodsFor: 'stack'!
exitFromHere
	^StackFixture new exitHere! !
""" % {"long": LONG_NAME}

BOTTOM = ["ADDR [] in UndefinedObject>startUp", "ADDR [] in UndefinedObject>startUp", "ADDR BlockContext>on:do:", "ADDR UndefinedObject>startUp"]

# (name, expression, the lines printed after the message)
CASES = [
    ("a block in a method run by doesNotUnderstand: from the class side", "StackFixture fromClassSide",
     ["ADDR [] in StackFixture>viaBlock", "ADDR StackFixture>viaBlock", "ADDR StackFixture>doesNotUnderstand: zork:",
      "ADDR StackFixture class>fromClassSide"] + BOTTOM),
    ("a method its class no longer holds", "StackFixture new recompiledThenExit",
     ["ADDR StackFixture>?"] + BOTTOM),
    ("a class name of 150 bytes", LONG_NAME + " new exitFromHere",
     ["ADDR " + LONG_NAME[:100] + ">exitFromHere"] + BOTTOM),
    ("a cyclic chain", "StackFixture new cycle",
     ["ADDR StackFixture>cycle", "ADDR [] in UndefinedObject>startUp", "(context ADDR again: the sender chain is a cycle)"]),
]

MESSAGE = "Exit to debugger at user request"


def masked(text):
    """The printed lines after the message, with every address written ADDR."""
    lines = [l for l in text.replace("\r\n", "\n").split("\n")]
    while lines and lines[0] == "":
        lines.pop(0)
    if not lines or lines[0] != MESSAGE:
        return None
    rest = [re.sub(r"^\d+ ", "ADDR ", l) for l in lines[1:] if l != ""]
    return [re.sub(r"context \d+ again", "context ADDR again", l) for l in rest]
