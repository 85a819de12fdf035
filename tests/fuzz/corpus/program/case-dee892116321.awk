BEGIN { OFMT = "%5.2k" }
