function /a+b/ { }
