{ printf }
{ printf() }
{ printf > "out" }
