
# nothing here

   # at all

