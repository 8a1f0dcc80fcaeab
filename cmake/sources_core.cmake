# The message core: texts and buffers, the base message and its envelope, endpoints, XML reading
# and the host message with the payload codec that the payload families share.
list(APPEND TESRAL_SOURCES
)
