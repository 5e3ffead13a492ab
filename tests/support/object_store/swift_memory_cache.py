"""A memcache stand-in for the test Swift proxy: tempauth keeps its tokens in the cache the proxy
finds in each request's environment, and a memcached daemon would be one more process to start
and stop for every test. Holds values in this process, without expiry: the proxy lives for one
test only."""


class MemoryCache:
    def __init__(self):
        self.values = {}

    def get(self, key, raise_on_error=False):
        return self.values.get(key)

    def set(self, key, value, serialize=True, time=0, min_compress_len=0, raise_on_error=False):
        self.values[key] = value

    def incr(self, key, delta=1, time=0):
        self.values[key] = int(self.values.get(key, 0)) + delta
        return self.values[key]

    def decr(self, key, delta=1, time=0):
        return self.incr(key, -delta, time)

    def delete(self, key, server_key=None):
        self.values.pop(key, None)

    def get_multi(self, keys, server_key):
        return [self.values.get(key) for key in keys]

    def set_multi(self, mapping, server_key, serialize=True, time=0, min_compress_len=0):
        self.values.update(mapping)


def filter_factory(global_conf, **local_conf):
    cache = MemoryCache()

    def wrap(app):
        def middleware(environ, start_response):
            environ["swift.cache"] = cache
            return app(environ, start_response)

        return middleware

    return wrap
