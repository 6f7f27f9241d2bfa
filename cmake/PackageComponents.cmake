# Which Debian package a source folder's install() rules fill: the server has its own package
# for operators; everything a player runs (the client, fetchwell, the stand-in game) is one.
# Tests, benchmarks and fuzz targets are in none.
function(corvelle_package_of dir out)
    if(dir STREQUAL "server")
        set(${out} lobbyd PARENT_SCOPE)
    elseif(dir MATCHES "^(tests|bench|fuzz)$")
        set(${out} development PARENT_SCOPE)
    else()
        set(${out} corvelle PARENT_SCOPE)
    endif()
endfunction()
